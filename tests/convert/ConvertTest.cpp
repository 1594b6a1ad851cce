// Readying photos for the service's v5 API: JPEG and PNG within the limit go byte for byte; TIFF
// (8 and 16 bit, CMYK) and oversize photos become an 8-bit sRGB JPEG within the limits; what cannot
// be decoded, or claims too many pixels, is refused with the reason. Images are made by libvips.

#include "Environment.h"
#include "PhotoPreparer.h"
#include "TempDir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>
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

// Peak resident memory of this process so far, in kB (VmHWM).
long fnPeakKb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6));
    return -1;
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
        const long peakBefore = fnPeakKb();
        const CPreparedPhoto prepared = fnPrepare(path, test.m_options);
        std::printf("%s: %llu bytes of JPEG; peak memory %ld kB (%ld kB before)\n", test.m_szName,
                    static_cast<unsigned long long>(prepared.m_nSize), fnPeakKb(), peakBefore);
        ASSERT_TRUE(prepared) << prepared.m_strError;
        if (test.m_nMostPeakGrowthKb != 0) {
            EXPECT_LT(fnPeakKb() - peakBefore, test.m_nMostPeakGrowthKb);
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
        const long peakBefore = fnPeakKb();
        const CPreparedPhoto prepared = fnPrepare(m_files.fnWrite(test.m_szName, test.m_strBytes));
        EXPECT_FALSE(prepared);
        EXPECT_NE(prepared.m_strError.find(test.m_szReason), std::string::npos) << prepared.m_strError;
        // Nothing was decoded: far less than the 10 GB the claim would take.
        EXPECT_LT(fnPeakKb() - peakBefore, 200'000);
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
