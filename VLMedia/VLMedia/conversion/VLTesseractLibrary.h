#pragma once

#include <tesseract/capi.h>

// Tesseract, loaded when text is first recognised rather than when a program
// starts: it and the libraries it needs are a large share of what every
// program using this framework would load at start, and only conversions of
// picture subtitles use it.
//
// shared() loads the library once, on first use, from any thread; it is
// null when the library or one of its functions is missing.
class VLTesseractLibrary {
public:
    static const VLTesseractLibrary *shared();

    decltype(&TessBaseAPICreate) create = nullptr;
    decltype(&TessBaseAPIDelete) destroy = nullptr;
    decltype(&TessBaseAPISetVariable) setVariable = nullptr;
    decltype(&TessBaseAPIInit2) init = nullptr;
    decltype(&TessBaseAPISetPageSegMode) setPageSegMode = nullptr;
    decltype(&TessBaseAPISetImage) setImage = nullptr;
    decltype(&TessBaseAPISetSourceResolution) setSourceResolution = nullptr;
    decltype(&TessBaseAPIGetUTF8Text) utf8Text = nullptr;
    decltype(&TessDeleteText) deleteText = nullptr;
    decltype(&TessBaseAPIClear) clear = nullptr;
    // OpenMP's, from the runtime Tesseract links (looked up through its
    // handle); null where it was built without OpenMP.
    void (*setMaxActiveLevels)(int) = nullptr;

private:
    VLTesseractLibrary() = default;
    bool load();
};
