// Readying photos for the service's v5 API: JPEG and PNG within the limit go byte for byte; TIFF
// (8 and 16 bit, CMYK) and oversize photos become an 8-bit sRGB JPEG within the limits; what cannot
// be decoded, or claims too many pixels, is refused with the reason. Images are made by libvips.

#include "convert/PhotoPreparer.h"
#include "tests/support/Environment.h"
#include "tests/support/Memory.h"
#include "tests/support/TempDir.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>
#include <vips/vips.h>

namespace {
namespace fs = std::filesystem;

struct CUnref
{
    void operator()(VipsImage* image) const { g_object_unref(image); }
};
using CImage = std::unique_ptr<VipsImage, CUnref>;

// What a test image is made of.
enum class EKind
{
    Grey8,
    Rgb8,
    Rgb16,
    Cmyk8,
    CmykWithProfile, // made from 8-bit sRGB by libvips' own CMYK profile, which it carries
};

// Noise of width × height pixels of the given kind.
CImage fnNoise(int width, int height, EKind kind)
{
    VipsImage* noise = nullptr;
    EXPECT_EQ(vips_gaussnoise(&noise, width, height, "mean", 128.0, "sigma", 40.0, nullptr), 0);
    CImage image(noise);
    // Replaces image by what operation makes of it.
    const auto step = [&](auto&& operation) {
        VipsImage* next = nullptr;
        EXPECT_EQ(operation(image.get(), &next), 0) << vips_error_buffer();
        image.reset(next);
    };
    // Noise in the first band, constants in the others.
    const int bands = kind == EKind::Grey8 ? 1 : kind == EKind::Cmyk8 ? 4 : 3;
    for (int band = 1; band < bands; ++band)
        step([&](VipsImage* in, VipsImage** out) {
            return vips_bandjoin_const1(in, out, 40.0 * band, nullptr);
        });
    if (kind == EKind::Rgb16)
        step([](VipsImage* in, VipsImage** out) { return vips_linear1(in, out, 256.0, 0.0, nullptr); });
    const VipsBandFormat format = kind == EKind::Rgb16 ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR;
    step([&](VipsImage* in, VipsImage** out) { return vips_cast(in, out, format, nullptr); });
    const VipsInterpretation interpretation = kind == EKind::Grey8   ? VIPS_INTERPRETATION_B_W
                                              : kind == EKind::Rgb16 ? VIPS_INTERPRETATION_RGB16
                                              : kind == EKind::Cmyk8 ? VIPS_INTERPRETATION_CMYK
                                                                     : VIPS_INTERPRETATION_sRGB;
    step([&](VipsImage* in, VipsImage** out) {
        return vips_copy(in, out, "interpretation", interpretation, nullptr);
    });
    if (kind == EKind::CmykWithProfile) {
        step([](VipsImage* in, VipsImage** out) {
            return vips_icc_transform(in, out, "cmyk", "input_profile", "srgb", "embedded", FALSE, nullptr);
        });
        EXPECT_NE(vips_image_get_typeof(image.get(), VIPS_META_ICC_NAME), 0u);
    }
    return image;
}

// A tiny TIFF that claims width × height 8-bit grey pixels in one strip, and has only a few.
std::string fnClaimingTiff(std::uint32_t width, std::uint32_t height)
{
    std::string bytes("II*\0\x08\0\0\0", 8);
    const auto put16 = [&](std::uint16_t v) {
        bytes += {char(v & 0xFF), char(v >> 8)};
    };
    const auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes += char((v >> (8 * i)) & 0xFF);
    };
    struct CEntry
    {
        std::uint16_t m_nTag, m_nType;
        std::uint32_t m_nValue;
    };
    const std::uint32_t data = 8 + 2 + 9 * 12 + 4;
    const CEntry entries[] = {{256, 4, width}, {257, 4, height}, {258, 3, 8},      {259, 3, 1},   {262, 3, 1},
                              {273, 4, data},  {277, 3, 1},      {278, 4, height}, {279, 4, 4096}};
    put16(std::size(entries));
    for (const CEntry& entry : entries) {
        put16(entry.m_nTag);
        put16(entry.m_nType);
        put32(1);
        if (entry.m_nType == 3) {
            put16(static_cast<std::uint16_t>(entry.m_nValue));
            put16(0);
        } else {
            put32(entry.m_nValue);
        }
    }
    put32(0); // no next directory
    return bytes + std::string(4096, '\x7F');
}

// A TIFF of grey 8-bit pages, each {width, height, value} filled with its value, in one strip each.
std::string fnGreyPagesTiff(const std::vector<std::array<std::uint32_t, 3>>& pages)
{
    std::string bytes("II*\0\x08\0\0\0", 8);
    const auto put = [&](std::uint32_t v, int size) {
        for (int i = 0; i < size; ++i)
            bytes += char((v >> (8 * i)) & 0xFF);
    };
    constexpr std::uint32_t kDirectory = 2 + 9 * 12 + 4;
    std::uint32_t data = 8 + kDirectory * static_cast<std::uint32_t>(pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const auto [width, height, value] = pages[i];
        const std::uint32_t entries[][3] = {{256, 4, width}, {257, 4, height}, {258, 3, 8},
                                            {259, 3, 1},     {262, 3, 1},      {273, 4, data},
                                            {277, 3, 1},     {278, 4, height}, {279, 4, width * height}};
        put(std::size(entries), 2);
        for (const auto& entry : entries) {
            put(entry[0], 2);
            put(entry[1], 2);
            put(1, 4);
            put(entry[2], 4);
        }
        put(i + 1 < pages.size() ? 8 + kDirectory * static_cast<std::uint32_t>(i + 1) : 0, 4);
        data += width * height;
    }
    for (const auto& [width, height, value] : pages)
        bytes += std::string(width * height, static_cast<char>(value));
    return bytes;
}

// A flat image of width × height pixels holding value in every band, of that sample format.
CImage fnFlat(int width, int height, std::vector<double> value, VipsBandFormat format,
              VipsInterpretation interpretation)
{
    VipsImage* black = nullptr;
    EXPECT_EQ(vips_black(&black, width, height, "bands", static_cast<int>(value.size()), nullptr), 0);
    CImage image(black);
    std::vector<double> ones(value.size(), 1.0);
    VipsImage* next = nullptr;
    EXPECT_EQ(
        vips_linear(image.get(), &next, ones.data(), value.data(), static_cast<int>(value.size()), nullptr),
        0);
    image.reset(next);
    EXPECT_EQ(vips_cast(image.get(), &next, format, nullptr), 0) << vips_error_buffer();
    image.reset(next);
    EXPECT_EQ(vips_copy(image.get(), &next, "interpretation", interpretation, nullptr), 0);
    image.reset(next);
    return image;
}

class CConvertTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_EQ(vips_init("corvalen-tests"), 0); }

    // Saves image as name in the test folder, by the suffix (".tif", ".png", ".jpg" at quality 100).
    std::string fnSave(const CImage& image, const std::string& name)
    {
        const std::string path = m_files.fnPath(name);
        const std::string how = path + (name.ends_with(".jpg") ? "[Q=100]" : "");
        EXPECT_EQ(vips_image_write_to_file(image.get(), how.c_str(), nullptr), 0) << vips_error_buffer();
        return path;
    }

    CPreparedPhoto fnPrepare(const std::string& path, CPhotoPreparer::COptions options = {})
    {
        auto photo = CBodyFile::fnOpen(path);
        std::uint64_t size = 0;
        EXPECT_EQ(photo->fnCheckRegular(size), "");
        return CPhotoPreparer(options).fnPrepare(photo, size);
    }

    // The prepared file's bytes, read through its descriptor.
    static std::string fnBytes(const CPreparedPhoto& prepared)
    {
        std::string bytes(prepared.m_nSize, '\0');
        EXPECT_EQ(::pread(prepared.m_pFile->fnDescriptor(), bytes.data(), bytes.size(), 0),
                  static_cast<ssize_t>(bytes.size()));
        return bytes;
    }

    // The prepared JPEG decoded, checked to be 8-bit sRGB of three bands.
    static CImage fnDecoded(const CPreparedPhoto& prepared)
    {
        const std::string jpeg = fnBytes(prepared);
        CImage loaded(vips_image_new_from_buffer(jpeg.data(), jpeg.size(), "", nullptr));
        EXPECT_TRUE(loaded) << vips_error_buffer();
        // Decoded now: the buffer goes with this function.
        CImage decoded(loaded ? vips_image_copy_memory(loaded.get()) : nullptr);
        if (decoded) {
            EXPECT_EQ(vips_image_get_bands(decoded.get()), 3);
            EXPECT_EQ(vips_image_get_format(decoded.get()), VIPS_FORMAT_UCHAR);
        }
        return decoded;
    }

    // The bands' values at x, y of image.
    static std::vector<double> fnPixel(const CImage& image, int x, int y)
    {
        double* values = nullptr;
        int count = 0;
        EXPECT_EQ(vips_getpoint(image.get(), &values, &count, x, y, nullptr), 0) << vips_error_buffer();
        std::vector<double> pixel(values, values + count);
        g_free(values);
        return pixel;
    }

    CTempDir m_files{"corvalen-convert"};
};

TEST_F(CConvertTest, JpegAndPngWithinTheLimitGoByteForByte)
{
    for (const char* name : {"small.png", "small.jpg"}) {
        SCOPED_TRACE(name);
        const std::string path = fnSave(fnNoise(300, 200, EKind::Rgb8), name);
        const CPreparedPhoto prepared = fnPrepare(path);
        ASSERT_TRUE(prepared) << prepared.m_strError;
        EXPECT_FALSE(prepared.m_bConverted);
        EXPECT_EQ(prepared.m_pFile->fnPath(), path);
        EXPECT_EQ(prepared.m_strContentType,
                  fs::path(path).extension() == ".png" ? "image/png" : "image/jpeg");
        EXPECT_EQ(fnBytes(prepared), fnReadFile(path));
    }
}

TEST_F(CConvertTest, OtherPhotosBecomeAnSrgbJpegWithinTheLimits)
{
    struct CCase
    {
        const char* m_szName;
        int m_nWidth, m_nHeight;
        EKind m_eKind;
        CPhotoPreparer::COptions m_options;
        int m_nWantWidth, m_nWantHeight;
        int m_nOrientation = 0;       // EXIF orientation written with it, when not 0
        long m_nMostPeakGrowthKb = 0; // when not 0: read as a stream, never decoded whole
    };
    const CCase cases[] = {
        // First, while the process's peak memory is still low: a scan of 309 MiB, which decoded
        // whole would take as much again.
        {"16-bit rgb scan.tif", 9000, 6000, EKind::Rgb16, {}, 4096, 2731, 0, 9000L * 6000 * 6 / 1024 / 2},
        {"small 8-bit grey.tif", 600, 300, EKind::Grey8, {}, 600, 300},
        {"8-bit rgb shrunk.tif", 900, 600, EKind::Rgb8, {.m_nMaxEdge = 300}, 300, 200},
        {"cmyk.tif", 400, 500, EKind::Cmyk8, {}, 400, 500},
        {"cmyk with profile.tif", 500, 400, EKind::CmykWithProfile, {}, 500, 400},
        {"oversize.png", 800, 400, EKind::Rgb8, {.m_nMaxBytes = 200'000}, 800, 400},
        {"oversize.jpg", 800, 400, EKind::Rgb8, {.m_nMaxBytes = 100'000}, 800, 400},
        {"turned a quarter.jpg", 800, 400, EKind::Rgb8, {.m_nMaxBytes = 100'000}, 400, 800, 6},
    };
    for (const CCase& test : cases) {
        SCOPED_TRACE(test.m_szName);
        CImage image = fnNoise(test.m_nWidth, test.m_nHeight, test.m_eKind);
        if (test.m_nOrientation != 0)
            vips_image_set_int(image.get(), VIPS_META_ORIENTATION, test.m_nOrientation);
        const std::string path = fnSave(image, test.m_szName);
        const long peakBefore = fnPeakResidentKb();
        const CPreparedPhoto prepared = fnPrepare(path, test.m_options);
        std::printf("%s: %llu bytes of JPEG; peak memory %ld kB (%ld kB before)\n", test.m_szName,
                    static_cast<unsigned long long>(prepared.m_nSize), fnPeakResidentKb(), peakBefore);
        ASSERT_TRUE(prepared) << prepared.m_strError;
        if (test.m_nMostPeakGrowthKb != 0 && kMemoryIsMeasured) {
            EXPECT_LT(fnPeakResidentKb() - peakBefore, test.m_nMostPeakGrowthKb);
        }
        EXPECT_TRUE(prepared.m_bConverted);
        EXPECT_EQ(prepared.m_strContentType, "image/jpeg");
        EXPECT_LE(prepared.m_nSize, test.m_options.m_nMaxBytes);
        const std::string jpeg = fnBytes(prepared);
        CImage decoded(vips_image_new_from_buffer(jpeg.data(), jpeg.size(), "", nullptr));
        ASSERT_TRUE(decoded) << vips_error_buffer();
        const char* loader = nullptr;
        ASSERT_EQ(vips_image_get_string(decoded.get(), "vips-loader", &loader), 0);
        EXPECT_STREQ(loader, "jpegload_buffer");
        EXPECT_EQ(vips_image_get_width(decoded.get()), test.m_nWantWidth);
        EXPECT_EQ(vips_image_get_height(decoded.get()), test.m_nWantHeight);
        EXPECT_EQ(vips_image_get_bands(decoded.get()), 3);
        EXPECT_EQ(vips_image_get_format(decoded.get()), VIPS_FORMAT_UCHAR);
        double average = 0;
        ASSERT_EQ(vips_avg(decoded.get(), &average, nullptr), 0) << vips_error_buffer(); // decodes it whole
        EXPECT_GT(average, 10.0);
    }
}

TEST_F(CConvertTest, WhatCannotBeConvertedIsRefusedWithTheReason)
{
    struct CCase
    {
        const char* m_szName;
        std::string m_strBytes;
        const char* m_szReason;
    };
    const CCase cases[] = {
        {"corrupt.tif", std::string("II*\0\x08\0\0\0", 8) + fnRandomBytes(20000, 7),
         "it cannot be read as an image"},
        {"bomb.tif", fnClaimingTiff(100000, 100000),
         "it claims 100000 \u00D7 100000 pixels; Corvalen converts "
         "photos of at most 200 megapixels."},
        {"notes.txt", "not a photo at all\n", "it cannot be read as an image"},
    };
    for (const CCase& test : cases) {
        SCOPED_TRACE(test.m_szName);
        const long peakBefore = fnPeakResidentKb();
        const CPreparedPhoto prepared = fnPrepare(m_files.fnWrite(test.m_szName, test.m_strBytes));
        EXPECT_FALSE(prepared);
        EXPECT_NE(prepared.m_strError.find(test.m_szReason), std::string::npos) << prepared.m_strError;
        // Nothing was decoded: far less than the 10 GB the claim would take.
        if (kMemoryIsMeasured) {
            EXPECT_LT(fnPeakResidentKb() - peakBefore, 200'000);
        }
    }
}

// The converted JPEG lives in a file without a name: the temporary folder holds nothing more, while
// it is sent or after.
TEST_F(CConvertTest, ConvertedPhotoLeavesNothingInTheTemporaryFolder)
{
    const std::string path = fnSave(fnNoise(500, 400, EKind::Rgb16), "scan.tif");
    CTempDir temp("corvalen-convert-tmp");
    CScopedEnv tmpdir("TMPDIR", temp.fnDir().string());
    const auto entries = [&] {
        return std::distance(fs::directory_iterator(temp.fnDir()), fs::directory_iterator());
    };
    ASSERT_EQ(entries(), 0);
    {
        const CPreparedPhoto prepared = fnPrepare(path);
        ASSERT_TRUE(prepared) << prepared.m_strError;
        EXPECT_EQ(entries(), 0);
    }
    EXPECT_EQ(entries(), 0);
}

TEST_F(CConvertTest, ConversionOnItsOwnThreadIsWaitedForOrAbandoned)
{
    const std::string path = fnSave(fnNoise(1200, 800, EKind::Rgb16), "scan.tif");
    const CPhotoPreparer preparer;
    std::uint64_t size = 0;
    const auto photo = CBodyFile::fnOpen(path);
    ASSERT_EQ(photo->fnCheckRegular(size), "");

    // First a pump that answers false at once: the conversion is abandoned (and ends by itself).
    const CPreparedPhoto abandoned = preparer.fnPrepareAsync(photo, size)->fnWait([] { return false; });
    EXPECT_FALSE(abandoned);
    EXPECT_EQ(abandoned.m_strError, "its conversion was abandoned.");

    int pumped = 0;
    const CPreparedPhoto waited = preparer.fnPrepareAsync(photo, size)->fnWait([&] { return ++pumped > 0; });
    ASSERT_TRUE(waited) << waited.m_strError;
    EXPECT_TRUE(waited.m_bConverted);
    EXPECT_GE(pumped, 1);

    const CPreparedPhoto plain = preparer.fnPrepareAsync(photo, size)->fnWait();
    ASSERT_TRUE(plain) << plain.m_strError;
    EXPECT_EQ(fnBytes(plain), fnBytes(waited));
}
} // namespace

namespace {
// A photo that is cut short or damaged is refused as damaged, never sent with grey or repeated rows.
TEST_F(CConvertTest, DamagedPhotosAreRefusedAsDamaged)
{
    for (const char* name : {"cut short.jpg", "cut short.png"}) {
        SCOPED_TRACE(name);
        const std::string whole = fnReadFile(fnSave(fnNoise(600, 400, EKind::Rgb8), name));
        const std::string path = m_files.fnWrite(name, whole.substr(0, whole.size() * 6 / 10));
        // Over the size limit, so it is converted.
        const CPreparedPhoto prepared = fnPrepare(path, {.m_nMaxBytes = 10'000});
        EXPECT_FALSE(prepared);
        EXPECT_TRUE(prepared.m_strError.starts_with("it is damaged: its ")) << prepared.m_strError;
    }
}

// Photos without a profile are sRGB: their values arrive as they were (within JPEG's rounding).
TEST_F(CConvertTest, UntaggedColoursKeepTheirValues)
{
    const std::vector<std::vector<double>> colours = {{0, 0, 255},    {30, 60, 30},   {255, 0, 0},
                                                      {0, 255, 0},    {200, 120, 40}, {128, 128, 128},
                                                      {250, 240, 20}, {10, 10, 60}};
    for (const VipsBandFormat format : {VIPS_FORMAT_UCHAR, VIPS_FORMAT_USHORT}) {
        SCOPED_TRACE(format == VIPS_FORMAT_UCHAR ? "8-bit" : "16-bit");
        const double scale = format == VIPS_FORMAT_UCHAR ? 1 : 257;
        // A row of flat patches of 64 × 64 pixels, one a colour.
        CImage row;
        for (const auto& colour : colours) {
            std::vector<double> value;
            for (const double c : colour)
                value.push_back(c * scale);
            CImage patch =
                fnFlat(64, 64, value, format,
                       format == VIPS_FORMAT_UCHAR ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_RGB16);
            VipsImage* joined = nullptr;
            if (row) {
                ASSERT_EQ(vips_join(row.get(), patch.get(), &joined, VIPS_DIRECTION_HORIZONTAL, nullptr), 0);
            }
            row.reset(row ? joined : patch.release());
        }
        ASSERT_EQ(vips_image_get_typeof(row.get(), VIPS_META_ICC_NAME), 0u);
        const CPreparedPhoto prepared = fnPrepare(fnSave(row, "patches.tif"));
        ASSERT_TRUE(prepared) << prepared.m_strError;
        const CImage decoded = fnDecoded(prepared);
        ASSERT_TRUE(decoded);
        for (std::size_t i = 0; i < colours.size(); ++i) {
            const std::vector<double> pixel = fnPixel(decoded, static_cast<int>(64 * i + 32), 32);
            ASSERT_EQ(pixel.size(), 3u);
            for (int band = 0; band < 3; ++band)
                EXPECT_NEAR(pixel[band], colours[i][band], 3.0)
                    << "colour " << colours[i][0] << "," << colours[i][1] << "," << colours[i][2] << " band "
                    << band;
        }
    }
}

// Each sample format is scaled to 8 bits by its range: the middle of it stays mid-grey.
TEST_F(CConvertTest, MidGreyOfEverySampleFormatStaysMidGrey)
{
    struct CCase
    {
        const char* m_szName;
        VipsBandFormat m_eFormat;
        double m_nValue;
        VipsInterpretation m_eInterpretation = VIPS_INTERPRETATION_B_W;
    };
    const CCase cases[] = {
        {"float 0.5", VIPS_FORMAT_FLOAT, 0.5},
        {"32-bit unsigned 2^31", VIPS_FORMAT_UINT, 2147483648.0},
        {"16-bit unsigned 2^15", VIPS_FORMAT_USHORT, 32768, VIPS_INTERPRETATION_GREY16},
        {"32-bit signed 0", VIPS_FORMAT_INT, 0},
        {"16-bit signed 0", VIPS_FORMAT_SHORT, 0},
        {"8-bit signed 0", VIPS_FORMAT_CHAR, 0},
    };
    for (const CCase& test : cases) {
        SCOPED_TRACE(test.m_szName);
        const std::string path =
            fnSave(fnFlat(200, 100, {test.m_nValue}, test.m_eFormat, test.m_eInterpretation), "grey.tif");
        const CPreparedPhoto prepared = fnPrepare(path);
        ASSERT_TRUE(prepared) << prepared.m_strError;
        const CImage decoded = fnDecoded(prepared);
        ASSERT_TRUE(decoded);
        for (const double value : fnPixel(decoded, 100, 50))
            EXPECT_NEAR(value, 127.5, 2.0);
    }
}

// A TIFF of several pages is the first page, as a viewer shows it, whatever the later pages' sizes.
TEST_F(CConvertTest, MultiPageTiffIsItsFirstPage)
{
    const std::string path =
        m_files.fnWrite("two pages.tif", fnGreyPagesTiff({{300, 200, 200}, {150, 100, 50}}));
    for (const int maxEdge : {4096, 150}) {
        SCOPED_TRACE(maxEdge);
        const CPreparedPhoto prepared = fnPrepare(path, {.m_nMaxEdge = maxEdge});
        ASSERT_TRUE(prepared) << prepared.m_strError;
        const CImage decoded = fnDecoded(prepared);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(vips_image_get_width(decoded.get()), std::min(300, maxEdge));
        EXPECT_EQ(vips_image_get_height(decoded.get()), maxEdge < 300 ? 100 : 200);
        double average = 0;
        ASSERT_EQ(vips_avg(decoded.get(), &average, nullptr), 0);
        EXPECT_NEAR(average, 200, 2);
    }
}

// Only JPEG, PNG and TIFF are read; any other kind of file is refused by its name, never decoded
// by whatever libvips would pick for it.
TEST_F(CConvertTest, OtherKindsOfFileAreRefusedByName)
{
    const std::string svg = "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" "
                            "height=\"30\"><rect width=\"40\" height=\"30\" fill=\"#3060c0\"/></svg>\n";
    // A PDF of one empty page, with its cross-reference table.
    std::string pdf = "%PDF-1.4\n";
    std::string offsets;
    const char* objects[] = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 40 30] >>"};
    for (std::size_t i = 0; i < std::size(objects); ++i) {
        char offset[24];
        std::snprintf(offset, sizeof offset, "%010zu 00000 n \n", pdf.size());
        offsets += offset;
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 4\n0000000000 65535 f \n" + offsets + "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    // A BMP of 4 × 2 pixels of 24 bits.
    std::string bmp("BM\x46\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x04\0\0\0\x02\0\0\0\x01\0\x18\0", 30);
    bmp += std::string(24, '\0') + std::string(24, '\x80');
    const CImage colour = fnNoise(40, 30, EKind::Rgb8);
    struct CCase
    {
        const char* m_szName;
        std::string m_strPath;
        const char* m_szReason;
    };
    const CCase cases[] = {
        {"svg", m_files.fnWrite("drawing.svg", svg),
         "it is an SVG image; Corvalen prepares JPEG, PNG and TIFF photos only."},
        {"pdf", m_files.fnWrite("page.pdf", pdf), "it is a PDF document; Corvalen prepares"},
        {"bmp", m_files.fnWrite("picture.bmp", bmp), "it is a BMP image; Corvalen prepares"},
        {"gif", fnSave(colour, "animation.gif"), "it is a GIF image; Corvalen prepares"},
        {"ppm", fnSave(colour, "pixels.ppm"), "it is a PNM image (PBM, PGM, PPM or PFM); Corvalen prepares"},
        {"tiff without a directory",
         m_files.fnWrite("empty.tif", std::string("II*\0\0\0\0\0", 8) + std::string(64, '\0')),
         "it cannot be read as an image: its TIFF data is damaged ("},
    };
    for (const CCase& test : cases) {
        SCOPED_TRACE(test.m_szName);
        const CPreparedPhoto prepared = fnPrepare(test.m_strPath);
        EXPECT_FALSE(prepared);
        EXPECT_TRUE(prepared.m_strError.starts_with(test.m_szReason)) << prepared.m_strError;
        EXPECT_EQ(prepared.m_strError.find("agick"), std::string::npos) << prepared.m_strError;
    }
}

// A progressive JPEG is held whole while decoded: one that would take more than the memory allowed
// is refused with the reason; smaller ones, and baseline ones of any size, are converted.
TEST_F(CConvertTest, ProgressiveJpegBeyondTheMemoryAllowedIsRefused)
{
    const CImage large = fnNoise(1000, 800, EKind::Rgb8), small = fnNoise(300, 200, EKind::Rgb8);
    const auto save = [&](const CImage& image, const std::string& name, bool progressive) {
        const std::string path = m_files.fnPath(name);
        EXPECT_EQ(vips_jpegsave(image.get(), path.c_str(), "Q", 98, "interlace", progressive,
                                "subsample_mode", VIPS_FOREIGN_SUBSAMPLE_ON, nullptr),
                  0);
        return path;
    };
    // 1000 × 800 at 4:2:0: (126 × 100 + 2 × 63 × 50) blocks of 128 bytes, 2.4 MB.
    // Each over its size limit, so it is converted.
    const auto options = [](const std::string& path) {
        return CPhotoPreparer::COptions{.m_nMaxBytes = fs::file_size(path) - 1,
                                        .m_nMostHeldJpegBytes = 1'000'000};
    };
    const std::string largeProgressive = save(large, "large progressive.jpg", true);
    const CPreparedPhoto refused = fnPrepare(largeProgressive, options(largeProgressive));
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.m_strError,
              "it is a progressive JPEG of 1000 \u00D7 800 pixels, which takes about 2 MB of "
              "memory to decode; Corvalen decodes such JPEGs up to 1 MB. Save it as a "
              "baseline JPEG or as a TIFF and share it again.");
    for (const auto& [image, name, progressive] : {std::tuple{&small, "small progressive.jpg", true},
                                                   std::tuple{&large, "large baseline.jpg", false}}) {
        SCOPED_TRACE(name);
        const std::string path = save(*image, name, progressive);
        const CPreparedPhoto prepared = fnPrepare(path, options(path));
        ASSERT_TRUE(prepared) << prepared.m_strError;
        EXPECT_TRUE(prepared.m_bConverted);
    }
}
} // namespace
