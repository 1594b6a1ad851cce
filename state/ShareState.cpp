#include "state/ShareState.h"

#include "ini/IniFile.h"

#include <ctime>
#include <string_view>
#include <unistd.h>

namespace {

constexpr std::string_view s_strSettingsFile = "Cindral.ini";
constexpr std::string_view s_strScannerSection = "Film Scanner";
// The settings values were read into 260-byte buffers: at most 259 bytes each.
constexpr std::size_t s_nMaxValueBytes = 259;

std::string fnReadScannerValue(const CIniFile& ini, std::string_view key)
{
    std::string strValue = ini.fnGetString(s_strScannerSection, key, {});
    if (strValue.size() > s_nMaxValueBytes)
        strValue.resize(s_nMaxValueBytes);
    return strValue;
}

} // namespace

CShareState::CShareState() : m_strBoundary(fnFormatBoundary(static_cast<std::int64_t>(std::time(nullptr)))) {}

std::string fnFormatBoundary(std::int64_t unixSeconds)
{
    // Only the low 32 bits count, read as a signed number: negative from January 2038 on.
    const auto nLow = static_cast<std::int32_t>(static_cast<std::uint32_t>(unixSeconds));
    return std::string(27, '-') + "7d" + std::to_string(nLow);
}

void fnLoadNote(CShareState& state, const std::string& executableDir)
{
    // No folder (the executable's path could not be read) means no settings file; the note then
    // keeps its fixed parts. The folder's length is not limited: any path the system opens works.
    CIniFile ini;
    if (!executableDir.empty())
        ini = CIniFile::fnLoad(executableDir + "/" + std::string(s_strSettingsFile));
    state.m_strNote =
        "created by " + fnReadScannerValue(ini, "Manufacturer") + " " + fnReadScannerValue(ini, "Product");
}

std::string fnExecutableDir()
{
    std::string strPath(4096, '\0');
    const ssize_t nLength = ::readlink("/proc/self/exe", strPath.data(), strPath.size());
    if (nLength <= 0 || static_cast<std::size_t>(nLength) >= strPath.size())
        return {};
    strPath.resize(static_cast<std::size_t>(nLength));
    const std::size_t nSlash = strPath.rfind('/');
    if (nSlash == std::string::npos)
        return {};
    return nSlash == 0 ? std::string("/") : strPath.substr(0, nSlash);
}
