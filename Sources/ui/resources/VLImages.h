#pragma once

#include <QIcon>
#include <QImage>
#include <QStringList>

#include <cstdint>

// The application's own images, drawn once on first use (main thread).
namespace VLImages {
// "Movie", "TVShow" (video kind 10) or "Music" (kind 6): the artwork of a
// video that has none.
QImage placeholder(int64_t videoKind);
// The local media library's icon (the badge while adding to the library).
QImage libraryIcon();
// The theme's "network-workgroup", or a drawn globe where the theme has none.
QImage networkIcon();

// The glyphs of the application's own icons, for themes without them.
enum class Glyph { Search, Add, Remove, Open, Refresh, Queue, Sidebar };
// The first icon of the theme with one of the names, else the drawn glyph.
QIcon themedIcon(const QStringList &names, Glyph fallback);
} // namespace VLImages
