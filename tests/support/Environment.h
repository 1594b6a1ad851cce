#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Sets (or, with a null value, removes) one environment variable of this process for a scope and
// puts the old value back when the scope ends, also when a test fails half-way.
class CScopedEnv
{
public:
    CScopedEnv(const char* szName, const char* szValue);
    CScopedEnv(const char* szName, const std::string& value) : CScopedEnv(szName, value.c_str()) {}
    ~CScopedEnv();
    CScopedEnv(const CScopedEnv&) = delete;
    CScopedEnv& operator=(const CScopedEnv&) = delete;

private:
    std::string m_strName;
    std::optional<std::string> m_old;
};

// This process's environment as NAME=value entries for a child, without the variables whose names
// start with one of dropPrefixes, and with overrides set.
std::vector<std::string> fnEnvironmentWith(const std::map<std::string, std::string>& overrides,
                                           const std::vector<std::string>& dropPrefixes = {});

// Writes an xdg-open into binDir that appends every URL it is asked to open to log, one a line,
// and opens nothing; with binDir first on PATH a test sees which pages the program opened.
void fnWriteRecordingOpener(const std::filesystem::path& binDir, const std::filesystem::path& log);
// The URLs the recording xdg-open was given, in order.
std::vector<std::string> fnOpenedUrls(const std::filesystem::path& log);
