/*
 * Builds the site's HTML pages as strings: sign-in, error, landing, board and account. Each page's
 * body is wrapped by fnPage, which adds the shared head, the inline stylesheet and the header bar.
 * Text from requests or the store passes through fnHtmlEscape before it is inserted. Pin images
 * are linked as "/images/" plus their hash, the path the image route serves.
 */
#include "service/Pages.h"

#include "rules/Encoding.h"
#include "rules/PinService.h"
#include "service/Text.h"

namespace {
// The .buttons row is reversed, so the first button in the form shows on the right. .grid lays
// pins out in CSS columns about 240px wide.
const char* const kStyle = R"css(
  * { box-sizing: border-box; }
  body { margin: 0; font-family: "Segoe UI", "Helvetica Neue", Arial, sans-serif; background: #f4f1ec;
         color: #222; }
  header { background: #fff; border-bottom: 1px solid #e3ddd3; padding: 14px 28px; display: flex;
           align-items: center; gap: 12px; }
  .logo { width: 32px; height: 32px; border-radius: 50%; background: #c8232c; color: #fff; display: flex;
          align-items: center; justify-content: center; font-weight: 700; }
  main { max-width: 1100px; margin: 0 auto; padding: 20px 28px; }
  h1 { font-size: 30px; margin: 4px 0 4px; }
  .sub { color: #6b645a; margin-bottom: 24px; }
  .card { background: #fff; border-radius: 16px; box-shadow: 0 2px 10px rgba(0,0,0,.08); padding: 28px; }
  .signin { max-width: 380px; margin: 8px auto; padding: 22px 28px; }
  label { display: block; font-size: 14px; color: #555; margin: 14px 0 6px; }
  input[type=text], input[type=password] { width: 100%; padding: 11px 12px; border: 1px solid #cfc8bd;
         border-radius: 10px; font-size: 16px; }
  .buttons { display: flex; flex-direction: row-reverse; gap: 10px; margin-top: 22px; }
  button { flex: 1; padding: 12px; border: 0; border-radius: 22px; font-size: 16px; font-weight: 600;
           cursor: pointer; }
  .approve { background: #c8232c; color: #fff; }
  .deny { background: #e9e4dc; color: #333; }
  .error { background: #fde8e8; color: #9b1c1c; padding: 10px 12px; border-radius: 10px; margin-top: 12px; }
  .grid { column-width: 240px; column-gap: 18px; }
  .pin { break-inside: avoid; background: #fff; border-radius: 16px; overflow: hidden; margin-bottom: 18px;
         box-shadow: 0 1px 6px rgba(0,0,0,.08); }
  .pin img { display: block; width: 100%; min-height: 120px; background: #ddd6ca; }
  .pin .note { padding: 10px 14px 4px; font-size: 15px; }
  .pin .meta { padding: 0 14px 12px; font-size: 12px; color: #8a8276; word-break: break-all; }
  .empty { color: #6b645a; font-style: italic; }
  a { color: #c8232c; }
)css";

// Only the title is escaped here; callers must escape whatever they put in the body.
std::string fnPage(const std::string& title, const std::string& body)
{
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
           fnHtmlEscape(title) + "</title><style>" + kStyle +
           "</style></head><body><header><div class=\"logo\">P</div><strong>Pinboard</strong>"
           "<span class=\"sub\" style=\"margin:0\">local stand-in</span></header><main>" +
           body + "</main></body></html>\n";
}

// Divides by 1024 until below 1024 or at TiB. 1536 gives "1.5 KiB", and 1023 gives "1023 bytes"
// with no decimals. 1048575 gives "1024.0 KiB", because rounding happens after the loop.
std::string fnHumanSize(std::uint64_t nBytes)
{
    const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(nBytes);
    int nUnit = 0;
    while (value >= 1024 && nUnit < 4) {
        value /= 1024;
        ++nUnit;
    }
    // 32 bytes hold the longest case: 2^64 bytes is "16777216.0 TiB".
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, nUnit ? "%.1f %s" : "%.0f %s", value, units[nUnit]);
    return buffer;
}
} // namespace

std::string fnSignInPage(const std::map<std::string, std::string>& hidden, const std::string& error)
{
    std::string fields;
    // Each entry becomes an escaped hidden input. std::map emits them sorted by name.
    for (const auto& [name, value] : hidden)
        fields += "<input type=\"hidden\" name=\"" + fnHtmlEscape(name) + "\" value=\"" +
                  fnHtmlEscape(value) + "\">";
    std::string body =
        "<div class=\"card signin\"><h1>Sign in</h1><div class=\"sub\">Corvalen asks to read your "
        "boards and to create pins for you.</div>";
    if (!error.empty())
        body += "<div class=\"error\">" + fnHtmlEscape(error) + "</div>";
    // The form posts to /oauth/ with username, password and a decision of approve or deny, plus
    // the hidden fields.
    body +=
        "<form method=\"post\" action=\"/oauth/\">" + fields +
        "<label for=\"username\">User name</label><input type=\"text\" id=\"username\" name=\"username\" "
        "autocomplete=\"username\" autofocus>"
        "<label for=\"password\">Password</label><input type=\"password\" id=\"password\" name=\"password\" "
        "autocomplete=\"current-password\">"
        // Approve comes first in the form, so Enter approves; the row shows it on the right.
        "<div class=\"buttons\"><button class=\"approve\" type=\"submit\" name=\"decision\" "
        "value=\"approve\">Approve</button><button class=\"deny\" type=\"submit\" name=\"decision\" "
        "value=\"deny\">Deny</button></div></form></div>";
    return fnPage("Sign in", body);
}

std::string fnErrorPage(const std::string& title, const std::string& message)
{
    return fnPage(title, "<div class=\"card signin\"><h1>" + fnHtmlEscape(title) + "</h1><p>" +
                             fnHtmlEscape(message) + "</p></div>");
}

std::string fnLandingPage(const std::string& query)
{
    // Plain substring tests anywhere in the query. When both are present, "code=" wins.
    bool bCode = query.find("code=") != std::string::npos;
    bool bDenied = query.find("error=") != std::string::npos;
    std::string text = bCode     ? "You are signed in. Corvalen goes on with your photos."
                       : bDenied ? "You did not allow access. You can close this window."
                                 : "Save the photos you love, on boards of your own.";
    return fnPage("Pinboard", "<div class=\"card\"><h1>Welcome</h1><p>" + fnHtmlEscape(text) + "</p></div>");
}

std::string fnBoardPage(const CBoardRow& board, const std::vector<CPinRow>& pins)
{
    // The count reads "1 pin" or "N pins". The author's name links to their account page.
    std::string body = "<h1>" + fnHtmlEscape(board.m_strName) + "</h1><div class=\"sub\">" +
                       std::to_string(pins.size()) + (pins.size() == 1 ? " pin" : " pins") +
                       " &middot; by <a href=\"" + fnHtmlEscape(fnUserPagePath(board.m_strUserName)) + "\">" +
                       fnHtmlEscape(board.m_strUserName) + "</a>";
    if (!board.m_strDescription.empty())
        body += " &middot; " + fnHtmlEscape(board.m_strDescription);
    body += "</div>";
    // The grid is opened even when empty, after the "No pins yet." note.
    if (pins.empty())
        body += "<p class=\"empty\">No pins yet.</p>";
    body += "<div class=\"grid\">";
    for (const auto& pin : pins) {
        // A v1 pin is labelled by its file name, a v5 pin (which has none) by its title.
        const std::string& label = pin.m_strFileName.empty() ? pin.m_strTitle : pin.m_strFileName;
        // Alt text falls back to the label, and the label falls back to the title.
        const std::string& alt = pin.m_strAltText.empty() ? label : pin.m_strAltText;
        body += "<div class=\"pin\"><a href=\"/images/" + pin.m_strSha256 +
                "\"><img loading=\"lazy\" src=\"/images/" + pin.m_strSha256 + "\" alt=\"" +
                fnHtmlEscape(alt) + "\"></a><div class=\"note\">" + fnHtmlEscape(pin.m_strNote) +
                "</div><div class=\"meta\">" + fnHtmlEscape(label) + " &middot; " + fnHumanSize(pin.m_nSize) +
                "</div></div>";
    }
    return fnPage(board.m_strName, body + "</div>");
}

std::string fnUserPage(const CUserRow& user, const std::vector<CBoardRow>& boards)
{
    // Lists each board as a link to its board page path, in the order given.
    std::string body = "<h1>" + fnHtmlEscape(user.m_strUserName) + "</h1><div class=\"sub\">" +
                       std::to_string(boards.size()) + " boards</div><div class=\"card\"><ul>";
    for (const auto& board : boards)
        body += "<li><a href=\"" + fnHtmlEscape(fnBoardPagePath(board.m_strUserName, board.m_strSlug)) +
                "\">" + fnHtmlEscape(board.m_strName) + "</a></li>";
    return fnPage(user.m_strUserName, body + "</ul></div>");
}
