// Prints the samples of one track of an MP4 file as JSON, as mp4box.js reads
// them: [{dts, cts, duration, size, offset, is_sync, dependsOn, isDependedOn, hasRedundancy}].
// Usage: node mp4box-samples.js FILE TRACK_ID
'use strict';
const fs = require('fs');
const MP4Box = require('mp4box');

const [file, trackArg] = process.argv.slice(2);
const trackId = Number(trackArg);
const data = fs.readFileSync(file);
const buffer = data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength);
buffer.fileStart = 0;
const mp4 = MP4Box.createFile();
let info = null;
mp4.onReady = (i) => { info = i; };
mp4.onError = (e) => { console.error(e); process.exit(1); };
mp4.appendBuffer(buffer);
mp4.flush();
if (!info) {
  console.error('not ready');
  process.exit(1);
}
const samples = mp4.getTrackSamplesInfo(trackId).map((s) => ({
  dts: s.dts,
  cts: s.cts,
  duration: s.duration,
  size: s.size,
  offset: s.offset,
  is_sync: s.is_sync,
  depends_on: s.depends_on,
  is_depended_on: s.is_depended_on,
  has_redundancy: s.has_redundancy,
}));
process.stdout.write(JSON.stringify(samples));
