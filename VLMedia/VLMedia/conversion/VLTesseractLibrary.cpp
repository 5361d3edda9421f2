/*
 * Loads Tesseract's C interface at run time and collects its entry points in one table of function
 * pointers. The first call to shared() attempts the load, and its outcome, a table or null, is
 * kept for the rest of the process: callers have to test for null, and a failed load is not tried
 * again.
 */
#include "VLTesseractLibrary.h"

#include <VLMedia/VLMedia.h>

#include <dlfcn.h>

namespace {

// The library of Debian's libtesseract5 package.
const char *const LibraryName = "libtesseract.so.5";

// The pointer type is deduced from the member passed in. dlsym knows only names, so the member's
// declared signature has to match the library's function.
template <typename Function> bool resolve(void *library, const char *name, Function *function)
{
    *function = reinterpret_cast<Function>(dlsym(library, name));
    return *function != nullptr;
}

} // namespace

const VLTesseractLibrary *VLTesseractLibrary::shared()
{
    // The language runs this initialiser once, even when several threads arrive together. A loaded
    // table is never deleted, so the pointer stays valid until the process ends.
    static const VLTesseractLibrary *const library = [] {
        auto *loaded = new VLTesseractLibrary;
        if (loaded->load())
            return const_cast<const VLTesseractLibrary *>(loaded);
        delete loaded;
        return static_cast<const VLTesseractLibrary *>(nullptr);
    }();
    return library;
}

bool VLTesseractLibrary::load()
{
    // Kept loaded for the rest of the run.
    void *library = dlopen(LibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        VLMEDIA_LOG_WARN("Text recognition is not available: %s", dlerror());
        return false;
    }
    // The chain stops at the first missing name and leaves the table partly filled; shared() then
    // deletes it, so callers never see it.
    const bool complete = resolve(library, "TessBaseAPICreate", &create)
        && resolve(library, "TessBaseAPIDelete", &destroy)
        && resolve(library, "TessBaseAPISetVariable", &setVariable)
        && resolve(library, "TessBaseAPIInit2", &init)
        && resolve(library, "TessBaseAPISetPageSegMode", &setPageSegMode)
        && resolve(library, "TessBaseAPISetImage", &setImage)
        && resolve(library, "TessBaseAPISetSourceResolution", &setSourceResolution)
        && resolve(library, "TessBaseAPIGetUTF8Text", &utf8Text)
        && resolve(library, "TessDeleteText", &deleteText)
        && resolve(library, "TessBaseAPIClear", &clear);
    if (!complete) {
        VLMEDIA_LOG_WARN("Text recognition is not available: %s lacks a function", LibraryName);
        return false;
    }
    // Absent where Tesseract was built without OpenMP.
    resolve(library, "omp_set_max_active_levels", &setMaxActiveLevels);
    // The optional lookup does not affect the result, so setMaxActiveLevels may be null in a
    // loaded table and has to be tested before use.
    return true;
}
