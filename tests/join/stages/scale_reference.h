// A plain whole-picture Lanczos-3 to check scaled rows against, and pictures
// of any format painted from a function, for the scaling tests.
#pragma once

#include "join/stages/scale_stage.h"
#include "tests/join/png_check.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace quorvel::test {

// A picture as premultiplied RGBA, 0..1.
struct Plane {
    uint32_t width = 0, height = 0;
    std::vector<double> v; // 4 a pixel
    double* at(uint32_t x, uint32_t y) { return &v[(std::size_t(y) * width + x) * 4]; }
};

inline double lanczos(double x)
{
    x = std::fabs(x);
    if (x >= 3)
        return 0;
    if (x < 1e-12)
        return 1;
    return 3 * std::sin(M_PI * x) * std::sin(M_PI * x / 3) / (M_PI * M_PI * x * x);
}

// Every input sample weighed for every output sample: no tap tables, no ring.
inline std::vector<double> resampleLine(const std::vector<double>& in, uint32_t n, uint32_t m)
{
    std::vector<double> out(std::size_t(m) * 4, 0.0);
    const double ratio = double(n) / m, stretch = std::max(1.0, ratio);
    for (uint32_t i = 0; i < m; ++i) {
        const double centre = (i + 0.5) * ratio - 0.5;
        double total = 0;
        for (uint32_t j = 0; j < n; ++j) {
            const double w = lanczos((j - centre) / stretch);
            total += w;
            for (int c = 0; c < 4; ++c)
                out[4 * i + c] += w * in[4 * j + c];
        }
        for (int c = 0; c < 4; ++c)
            out[4 * i + c] /= total;
    }
    return out;
}

inline Plane referenceScale(Plane in, uint32_t width, uint32_t height)
{
    Plane wide{width, in.height, std::vector<double>(std::size_t(width) * in.height * 4)};
    for (uint32_t y = 0; y < in.height; ++y) {
        const std::vector<double> line(in.at(0, y), in.at(0, y) + std::size_t(in.width) * 4);
        const std::vector<double> out = resampleLine(line, in.width, width);
        std::copy(out.begin(), out.end(), wide.at(0, y));
    }
    Plane out{width, height, std::vector<double>(std::size_t(width) * height * 4)};
    for (uint32_t x = 0; x < width; ++x) {
        std::vector<double> column;
        for (uint32_t y = 0; y < in.height; ++y)
            column.insert(column.end(), wide.at(x, y), wide.at(x, y) + 4);
        const std::vector<double> line = resampleLine(column, in.height, height);
        for (uint32_t y = 0; y < height; ++y)
            std::copy(&line[4 * y], &line[4 * y] + 4, out.at(x, y));
    }
    return out;
}

// The picture a decoder shows of `image`, premultiplied.
inline Plane planeOf(const Image& image)
{
    Plane p{image.header.width, image.header.height, {}};
    for (const auto& row : image.rows) {
        const std::vector<uint16_t> rgba = toRgba16(row.data(), image);
        for (std::size_t i = 0; i < rgba.size(); i += 4) {
            const double a = rgba[i + 3] / 65535.0;
            for (int c = 0; c < 3; ++c)
                p.v.push_back(rgba[i + std::size_t(c)] / 65535.0 * a);
            p.v.push_back(a);
        }
    }
    return p;
}

// Pushes every row through the stage, taking scaled rows as they come.
inline Image runStage(const Image& entry, uint32_t width, uint32_t height, int depth)
{
    ScaleStage stage(formatOf(entry), width, height, depth);
    Image out;
    out.header = stage.format();
    std::vector<uint8_t> row(stage.format().rowBytes);
    auto drain = [&] {
        while (stage.next(row.data()))
            out.rows.push_back(row);
    };
    for (const auto& in : entry.rows) {
        stage.push(in.data());
        drain();
    }
    drain();
    return out;
}

// A picture of `width` x `height` in any format, its samples from `level`
// (x, y, channel 0..3 -> 0..1); a palette gets 16 colours picked by channel 0.
inline Image paint(uint32_t width, uint32_t height, int colourType, int depth,
            const std::function<double(uint32_t, uint32_t, int)>& level)
{
    Image image;
    image.header = {width, height, depth, colourType, 0};
    const int channels = channelsOf(colourType);
    const uint32_t top = (1u << depth) - 1;
    if (colourType == PNG_COLOR_TYPE_PALETTE)
        for (int i = 0; i < 16; ++i)
            image.palette.insert(image.palette.end(), {uint8_t(i * 17), uint8_t(255 - i * 13), uint8_t(i * 40 % 256)});
    for (uint32_t y = 0; y < height; ++y) {
        std::vector<uint8_t> row(rowBytesOf(image.header), 0);
        for (uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                const int channel = channels == 2 && c == 1 ? 3 : c; // grey and alpha: alpha is channel 3
                const uint32_t v = colourType == PNG_COLOR_TYPE_PALETTE
                                       ? uint32_t(std::lround(level(x, y, 0) * 15))
                                       : uint32_t(std::lround(level(x, y, channel) * top));
                const uint64_t bit = (uint64_t(x) * channels + c) * depth;
                if (depth == 16) {
                    row[bit / 8] = uint8_t(v >> 8);
                    row[bit / 8 + 1] = uint8_t(v);
                } else {
                    row[bit / 8] |= uint8_t(v << (8 - depth - bit % 8));
                }
            }
        image.rows.push_back(row);
    }
    return image;
}

inline double smooth(uint32_t x, uint32_t y, int c)
{
    if (c == 3)
        return 0.65 + 0.35 * std::sin(x * 0.11 + y * 0.07);
    return 0.5 + 0.4 * std::sin(x * 0.23 + c) * std::cos(y * 0.19 + 0.5 * c);
}

// The mean difference of two pictures in levels of `depth` bits, expected
// values clamped as stored rows clamp them.
inline double meanError(const Plane& got, const Plane& expected, int depth)
{
    const double level = double((1u << depth) - 1);
    double total = 0;
    for (std::size_t i = 0; i < got.v.size(); ++i)
        total += std::fabs(got.v[i] - std::clamp(expected.v[i], 0.0, 1.0)) * level;
    return got.v.empty() ? 0 : total / double(got.v.size());
}

} // namespace quorvel::test
