/*
 * Helpers that shape the environment of this process and of children: CScopedEnv saves one
 * variable's old value and restores it in its destructor; fnEnvironmentWith builds a child's
 * entries from environ. The opener helpers write a shell script that logs URLs and read that log
 * back.
 */
#include "tests/support/Environment.h"

#include <cstdlib>
#include <fstream>

extern char** environ;

CScopedEnv::CScopedEnv(const char* szName, const char* szValue) : m_strName(szName)
{
    // Copied, since setenv may invalidate the getenv pointer; an empty optional means the variable
    // was unset, not empty.
    if (const char* szOld = std::getenv(szName))
        m_old = szOld;
    if (szValue)
        ::setenv(szName, szValue, 1);
    else
        ::unsetenv(szName);
}

CScopedEnv::~CScopedEnv()
{
    if (m_old)
        ::setenv(m_strName.c_str(), m_old->c_str(), 1);
    else
        ::unsetenv(m_strName.c_str());
}

std::vector<std::string> fnEnvironmentWith(const std::map<std::string, std::string>& overrides,
                                           const std::vector<std::string>& dropPrefixes)
{
    std::map<std::string, std::string> merged;
    for (char** pEntry = environ; *pEntry; ++pEntry) {
        const std::string entry = *pEntry;
        const std::size_t nEq = entry.find('=');
        // Entries without '=' are skipped.
        if (nEq == std::string::npos)
            continue;
        const std::string name = entry.substr(0, nEq);
        bool bDropped = false;
        for (const std::string& prefix : dropPrefixes)
            bDropped = bDropped || name.rfind(prefix, 0) == 0;
        if (!bDropped)
            merged[name] = entry.substr(nEq + 1);
    }
    // Applied after dropping, so an override can bring back a dropped name.
    for (const auto& [name, value] : overrides)
        merged[name] = value;
    std::vector<std::string> entries;
    // The map sorts the entries by name.
    for (const auto& [name, value] : merged)
        entries.push_back(name + "=" + value);
    return entries;
}

void fnWriteRecordingOpener(const std::filesystem::path& binDir, const std::filesystem::path& log)
{
    std::filesystem::create_directories(binDir);
    // The temporary stream is closed at the end of this statement, before the permissions change;
    // only the first argument is logged.
    std::ofstream(binDir / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log.string() << "'\n";
    std::filesystem::permissions(binDir / "xdg-open", std::filesystem::perms::owner_all);
}

std::vector<std::string> fnOpenedUrls(const std::filesystem::path& log)
{
    // A missing log reads as no URLs.
    std::ifstream in(log);
    std::vector<std::string> urls;
    for (std::string line; std::getline(in, line);)
        urls.push_back(line);
    return urls;
}
