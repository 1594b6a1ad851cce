/*
 * Passes every IServiceDialect call on to the one dialect it owns. Objects that were given a
 * reference to this switch keep working when fnReplace swaps that dialect for a new one. The
 * unique_ptr gives the switch sole ownership.
 */
#pragma once

#include "api/ServiceDialect.h"

#include <memory>
#include <utility>

// The run's dialect, which a newly connected app replaces while the sign-in and the Share command
// keep speaking to this one. Every operation of the dialect is passed on.
class CDialectSwitch : public IServiceDialect
{
public:
    // The dialect must not be null: every forwarding call dereferences m_pDialect without a check.
    explicit CDialectSwitch(std::unique_ptr<IServiceDialect> dialect) : m_pDialect(std::move(dialect)) {}
    // The assignment destroys the previous dialect and any state it held. From the next call on,
    // every operation goes to the new one.
    void fnReplace(std::unique_ptr<IServiceDialect> dialect) { m_pDialect = std::move(dialect); }

    std::string fnAuthorizationUrl(const std::string& state) const override
    {
        return m_pDialect->fnAuthorizationUrl(state);
    }
    CResult fnExchangeCode(const std::string& code) override { return m_pDialect->fnExchangeCode(code); }
    CResult fnWhoAmI() override { return m_pDialect->fnWhoAmI(); }
    CResult fnRefreshSignIn(const std::string& refreshToken) override
    {
        return m_pDialect->fnRefreshSignIn(refreshToken);
    }
    CResult fnEnsureBoard() override { return m_pDialect->fnEnsureBoard(); }
    // The shared_ptr is moved on, so the forwarding adds no extra reference. pinId is filled in by
    // the inner dialect.
    CResult fnPostPhoto(std::shared_ptr<const CBodyFile> photo, std::uint64_t size, const std::string& title,
                        std::string& pinId) override
    {
        return m_pDialect->fnPostPhoto(std::move(photo), size, title, pinId);
    }
    void fnPrepareNext(std::shared_ptr<const CBodyFile> photo, std::uint64_t size,
                       const std::string& title) override
    {
        m_pDialect->fnPrepareNext(std::move(photo), size, title);
    }
    CResult fnLookForPin(const std::string& title, std::chrono::system_clock::time_point since,
                         CPinSearch& search) override
    {
        return m_pDialect->fnLookForPin(title, since, search);
    }
    std::string fnBoardPageUrl() const override { return m_pDialect->fnBoardPageUrl(); }

private:
    std::unique_ptr<IServiceDialect> m_pDialect;
};
