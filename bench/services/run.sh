#!/bin/bash
# Online services bench (not run by CI), through vl-services-probe against a
# local server on 127.0.0.1 that delays every reply by DELAY ms (default 200):
# - an exhaustive movie search of the five-term phrase "The Office (US)"
#   (a lookup of a record of that name that finds nothing), against one
#   request (a source run of a record that carries its identifier: one details
#   request); the terms are searched in parallel, so the lookup should take
#   about one chain (search, then the first result's details), not the sum;
# - COUNT (default 10000) similarity comparisons of typical titles in one
#   process.
# Needs a built tree (BUILD, default build).
. "$(dirname "$0")/../bench.sh" services build
probe=$build/tests/tools/vl-services-probe
delay=${DELAY:-200}
count=${COUNT:-10000}
export XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state XDG_CACHE_HOME=$work/cache
rm -rf "$XDG_CONFIG_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME"
mkdir -p "$XDG_CONFIG_HOME/Vidlore"

python3 - "$delay" > "$work/port" <<'PY' &
import http.server, json, sys, threading, time
delay = int(sys.argv[1]) / 1000.0
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def do_GET(self):
        time.sleep(delay)
        if self.path.startswith("/3/search/movie"):
            body = {"page": 1, "results": [{"id": 1, "title": "Unrelated", "release_date": "2001-01-01"}]}
        elif self.path.startswith("/3/movie/"):
            body = {"id": 1, "title": "Unrelated", "release_date": "2001-01-01", "genres": [], "credits": {"cast": [], "crew": []}}
        else:
            body = {}
        data = json.dumps(body).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Cache-Control", "no-store")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
# Stops by itself after five minutes.
threading.Timer(300, server.shutdown).start()
server.serve_forever()
PY
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")
cat > "$XDG_CONFIG_HOME/Vidlore/Vidlore.conf" <<CONF
[Services]
TheMovieDB\BaseURL=http://127.0.0.1:$port/3/
TheMovieDB\ImagesBaseURL=http://127.0.0.1:$port/t/p/
TheMovieDB\ApiKey=0123456789abcdef0123456789abcdef
CONF

echo '{"name":"The Office (US)","languageCode":"en","videoKind":9}' > "$work/phrase.json"
echo '{"name":"Known","tmdbMovieId":1,"languageCode":"en"}' > "$work/known.json"
# The probe's own start, taken off both times below.
start=$(seconds "$probe" similarity a b)
one=$(echo "$(seconds "$probe" source movie "$work/known.json") - $start" | bc)
all=$(echo "$(seconds "$probe" lookup "$work/phrase.json") - $start" | bc)
printf 'reply delay: %d ms; probe start %.3f s (taken off)\n' "$delay" "$start"
printf 'one request (details of a known movie): %.3f s\n' "$one"
printf 'exhaustive search of five terms, 10 searches and their first results (lookup, nothing found): %.3f s = %s x one request\n' \
  "$all" "$(ratio "$all" "$one")"

python3 - "$count" > "$work/pairs.txt" <<'PY'
import random, sys
random.seed(3)
titles = ["The Office", "The Office (US)", "Alien", "Aliens", "Alien 3", "Rocky 2", "Rocky III", "Amélie",
          "Le fabuleux destin d'Amélie Poulain", "Star Wars", "Star Trek", "Fast and Furious", "Fast & Furious 6",
          "Man of Steel", "Stalin: Man of Steel", "2001: A Space Odyssey", "The Lord of the Rings", "Toy Story 3"]
for _ in range(int(sys.argv[1])):
    print("%s\t%s" % (random.choice(titles), random.choice(titles)))
PY
compare=$(seconds "$probe" similarity-batch < "$work/pairs.txt")
printf 'similarity: %d comparisons in %.3f s (%.1f us each, process start and JSON output included)\n' \
  "$count" "$compare" "$(echo "$compare * 1000000 / $count" | bc -l)"
