#include "linear.h"

namespace pixlet {

namespace {

constexpr int32_t kOne = 1 << 13;  // 1.0 in s2.13

// The curve is evaluated once, by the compiler: the DLL does no floating-point arithmetic.
constexpr double kLn2 = 0.69314718055994530942;

constexpr double Ln(double x) {  // x > 0
    int k = 0;
    while (x > 1.5) x /= 2, ++k;
    while (x < 0.75) x *= 2, --k;
    // ln x = 2 atanh(z) with z = (x - 1) / (x + 1), |z| <= 1/5 here.
    double z = (x - 1) / (x + 1), z2 = z * z, term = z, sum = 0;
    for (int n = 1; n < 40; n += 2, term *= z2) sum += term / n;
    return 2 * sum + k * kLn2;
}

constexpr double Exp(double y) {  // y <= 0
    int k = (int)(y / kLn2);
    double r = y - k * kLn2, term = 1, sum = 1;  // |r| < ln 2
    for (int n = 1; n < 30; ++n) {
        term *= r / n;
        sum += term;
    }
    for (; k < 0; ++k) sum /= 2;
    return sum;
}

// The linear value, in 1/8192ths, at which the sRGB value v + 1/2 (of 255) is reached: the
// inverse of the curve, which is s / 12.92 up to s = 0.04045 and ((s + 0.055) / 1.055)^2.4
// above it.
constexpr double Threshold(int v) {
    double s = (v + 0.5) / 255;
    double linear = s <= 0.04045 ? s / 12.92 : Exp(2.4 * Ln((s + 0.055) / 1.055));
    return linear * kOne;
}

struct SrgbTable {
    uint8_t value[kOne + 1];
};

// value[i] is the number of steps whose threshold lies at or below i: round(255 * curve(i)).
constexpr SrgbTable MakeSrgbTable() {
    double threshold[255] = {};
    for (int v = 0; v < 255; ++v) threshold[v] = Threshold(v);
    SrgbTable table{};
    int v = 0;
    for (int i = 0; i <= kOne; ++i) {
        while (v < 255 && threshold[v] <= i) ++v;
        table.value[i] = (uint8_t)v;
    }
    return table;
}

constexpr SrgbTable kSrgb = MakeSrgbTable();

inline int32_t Clamp(int32_t v) { return v < 0 ? 0 : v > kOne ? kOne : v; }

inline int32_t Load16Signed(const uint8_t* p) { return (int16_t)(uint16_t)(p[0] | (p[1] << 8)); }

template <int kOut>
void Rows(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
          ptrdiff_t destinationStep, int32_t pixels, int32_t rows) {
    for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* s = source + r * sourceStep;
        uint8_t* d = destination + r * destinationStep;
        for (int32_t x = 0; x < pixels; ++x, s += 8, d += kOut) {
            for (int k = 0; k < 3; ++k) d[k] = kSrgb.value[Clamp(Load16Signed(s + 2 * k))];
            if (kOut == 4) d[3] = (uint8_t)((Clamp(Load16Signed(s + 6)) * 255 + kOne / 2) >> 13);
        }
    }
}

}  // namespace

void LinearRows64(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
                  ptrdiff_t destinationStep, int32_t pixels, int32_t rows, const void*) {
    Rows<3>(source, sourceStep, destination, destinationStep, pixels, rows);
}

void LinearRows64Alpha(const uint8_t* source, ptrdiff_t sourceStep, uint8_t* destination,
                       ptrdiff_t destinationStep, int32_t pixels, int32_t rows, const void*) {
    Rows<4>(source, sourceStep, destination, destinationStep, pixels, rows);
}

}  // namespace pixlet
