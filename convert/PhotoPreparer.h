#pragma once

#include "io/BodyFile.h"
#include "rules/PinService.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

// A photo as it is to be sent: the original file, or a JPEG made from it in a private temporary
// file that has no name (it goes when the last descriptor closes, even if the process is killed).
struct CPreparedPhoto
{
    std::shared_ptr<const CBodyFile> m_pFile; // what is sent; null when it could not be prepared
    std::uint64_t m_nSize = 0;
    std::string m_strContentType; // "image/jpeg" or "image/png"
    bool m_bConverted = false;
    std::string m_strError; // why it cannot be sent, a sentence; empty when it can

    explicit operator bool() const { return m_pFile != nullptr; }
};

// Called about every 50 ms while a conversion is waited for; false abandons it.
using FnPump = std::function<bool()>;

// Readies photos for a service that takes JPEG and PNG of a limited size: those go byte for byte;
// TIFF (first page; any depth and colour space, CMYK) and oversize JPEG or PNG are converted with
// libvips, streaming, to an 8-bit sRGB JPEG, turned upright, its longest side at most m_nMaxEdge,
// its quality lowered step by step until it fits m_nMaxBytes. Other kinds of file are refused by
// name, damaged photos as damaged.
class CPhotoPreparer
{
public:
    static constexpr std::uint64_t kMaxImageBytes = ::kMaxImageBytes;
    static constexpr int kMaxEdge = 4096;
    static constexpr std::uint64_t kMostPixels = 200'000'000; // more is taken for a decompression bomb
    // A progressive JPEG is held whole while decoded, as 128 bytes per block of 8 × 8 pixels and
    // colour; more than this would take the program past its memory bound (bench/ row 10).
    static constexpr std::uint64_t kMostHeldJpegBytes = 64ull << 20;

    struct COptions
    {
        std::uint64_t m_nMaxBytes = kMaxImageBytes;
        int m_nMaxEdge = kMaxEdge;
        std::uint64_t m_nMostPixels = kMostPixels;
        std::uint64_t m_nMostHeldJpegBytes = kMostHeldJpegBytes;
    };

    // A conversion running on a thread of its own. Abandoning it (or dropping it) asks the
    // conversion to stop; the thread ends by itself and closes what it made.
    class CPending
    {
    public:
        // Waits for the result, calling pump (when given) first and then about every 50 ms; a pump
        // that answers false abandons the conversion and the result says so.
        CPreparedPhoto fnWait(const FnPump& pump = {});
        ~CPending();

    private:
        friend class CPhotoPreparer;
        std::future<CPreparedPhoto> m_result;
        std::shared_ptr<std::atomic<bool>> m_pCancel;
    };

    CPhotoPreparer() : CPhotoPreparer(COptions{}) {}
    explicit CPhotoPreparer(COptions options);

    // Prepares photo (size bytes, as checked by the caller) on this thread.
    CPreparedPhoto fnPrepare(std::shared_ptr<const CBodyFile> photo, std::uint64_t size) const;
    // Called on the conversion's thread as soon as a photo is ready (or cannot be).
    using FnDone = std::function<void(const CPreparedPhoto&)>;
    // The same on a thread of its own; done, when given, is told at once when it ends.
    std::unique_ptr<CPending> fnPrepareAsync(std::shared_ptr<const CBodyFile> photo, std::uint64_t size,
                                             FnDone done = {}) const;

private:
    CPreparedPhoto fnPrepare(std::shared_ptr<const CBodyFile> photo, std::uint64_t size,
                             const std::atomic<bool>& cancel) const;
    CPreparedPhoto fnConvert(const CBodyFile& photo, const std::atomic<bool>& cancel) const;
    std::string fnHeldWhole(const CBodyFile& photo) const;
    std::optional<CPreparedPhoto> fnAsItIs(const std::shared_ptr<const CBodyFile>& photo,
                                           std::uint64_t size) const;

    COptions m_options;
};
