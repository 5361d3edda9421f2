#pragma once

// A 2-D affine transform in the layout of a track-header matrix: a, b, c, d,
// tx, ty (the u, v and w entries of the 3x3 matrix are not part of it).
struct VLAffineTransform {
    double a = 1;
    double b = 0;
    double c = 0;
    double d = 1;
    double tx = 0;
    double ty = 0;

    static VLAffineTransform identity() { return {}; }
    friend bool operator==(const VLAffineTransform &, const VLAffineTransform &) = default;
};
