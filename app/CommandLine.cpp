/*
 * Answers the few command-line forms that need no window, and takes the verbose switch out of the
 * arguments. fnAnswerCommandLine acts only when there is exactly one argument. Help and version
 * text go to stdout through fnPrint, the sign-in removal is handed to fnForgetSignIn, and any
 * other input returns no value, so the caller starts the full program. fnTakeVerboseSwitch
 * rewrites argc and argv in place, and main calls it first, so "--verbose --help" is still
 * answered as help alone.
 */
#include "app/CommandLine.h"

#include "app/BuiltInApp.h"
#include "app/ForgetSignIn.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace {

// Printed unchanged by --help. The raw string keeps its line breaks and quotes without escapes.
constexpr std::string_view kHelp =
    R"(Usage: Corvalen [QT_OPTION...] PHOTO_LIST
       Corvalen [QT_OPTION...] PHOTO...
       Corvalen q
       Corvalen --forget-sign-in
       Corvalen --help | --version

Signs in to the pin service in its own window, pins the photos to the board
"Brevan Quillo", opens the board page in the default browser and ends.
The photos are JPEG, PNG or TIFF files (judged by their first bytes), pinned
in the order given, or else the first argument is a photo list, an INI file:
    [Photos]
    PhotoNumber=2
    PhotoFileName0=/home/ann/scans/a.jpg
    PhotoFileName1=/home/ann/scans/b.tif
A file named --help, --version, --verbose or --forget-sign-in is given as ./--help and so on.
Started while another Corvalen runs, it brings that one's window to the front.

  q, Q, /q, /Q   end the running Corvalen at once
  --forget-sign-in
                 remove the kept sign-in from the desktop's keyring (nothing is
                 sent to the service), say what was removed, and exit
  --verbose      log each photo's preparation to stderr, with the time
  --help         print this help and exit
  --version      print the version and exit

Settings file: ~/.config/corvalen/corvalen.conf (in $XDG_CONFIG_HOME when
set), section [Service], keys Api, ClientId, ClientSecret, RedirectUri, ApiUrl
and WebUrl; the variables below of the same meaning win over it. A file that
holds ClientSecret must be private (chmod 600).

Keep me signed in (v5, off unless chosen): the box below the sign-in page, kept
as KeepSignedIn=true|false in [Service]. The refresh token then lives only in
the desktop's keyring (Secret Service), under "Corvalen API_URL app CLIENT_ID"
and the user name (KeptUser in [Service]); later runs go straight to Share.

Environment:
  CORVALEN_API   the service's API, v5 (the default) or v1
  CORVALEN_CLIENT_ID, CORVALEN_CLIENT_SECRET
                 your app registered with the service, which v5 needs unless
                 this build brings one (see --version)
  CORVALEN_API_URL, CORVALEN_WEB_URL, CORVALEN_REDIRECT_URI
                 the service's API host, web site and registered redirect URI
                 (HTTPS; plain HTTP only on loopback)
  CORVALEN_CA_FILE
                 an extra CA certificate to trust
  CORVALEN_STALL_SECONDS
                 how long a transfer may move less than 1 byte/s before it
                 fails (default 60)
  CORVALEN_RUNTIME_DIR
                 the instance folder (default $XDG_RUNTIME_DIR/corvalen,
                 else /tmp/corvalen-UID); it must be yours, with mode 0700

Exit status:
  0  done, the window was closed, or a running Corvalen was signalled
  1  without a screen: a problem that a message box would have shown
  2  photos given with a file among them that is missing or not a photo;
     nothing was sent
  3  the instance folder cannot be used
  4  photos given while another Corvalen is at work; they were not taken
  5  the service settings cannot be used (an unknown API, v5 without an app
     and no window to enter one in, a settings file others can read); nothing
     was sent

See corvalen(1).
)";

// CORVALEN_VERSION must expand to a string literal: it is joined with the literals around it at
// compile time.
constexpr std::string_view kVersion = "Corvalen " CORVALEN_VERSION "\n";
// Only one of this line and the next follows the version line, chosen by fnBuildCarriesApp.
constexpr std::string_view kWithApp = "Built with an app registered with the service.\n";
constexpr std::string_view kWithoutApp = "Built without an app: the service's v5 API needs your own "
                                         "(CORVALEN_CLIENT_ID, CORVALEN_CLIENT_SECRET).\n";

// Returns 0 only when fwrite took every byte and the flush succeeded. Otherwise it writes one line
// to stderr and returns exit status 1.
int fnPrint(std::string_view text)
{
    // Text lost on the way (a full disk, say) is a failure, as with any other program.
    const bool bWritten = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    // fflush runs even when fwrite fell short, so nothing is left in the buffer. A write error
    // that only shows at the flush still turns the status to 1 before the caller exits.
    if (std::fflush(stdout) == 0 && bWritten)
        return 0;
    std::fputs("Corvalen: cannot write to standard output\n", stderr);
    return 1;
}

} // namespace

std::optional<int> fnAnswerCommandLine(int argc, char** argv)
{
    // An option among other arguments is not answered here. For example, "Corvalen --help a.jpg"
    // has argc 3, so the program runs normally.
    if (argc != 2)
        return std::nullopt;
    const std::string_view arg = argv[1];
    if (arg == "--help")
        return fnPrint(kHelp);
    // kVersion is copied into a std::string so that the app line can be appended. Both lines are
    // then written in a single fnPrint call.
    if (arg == "--version")
        return fnPrint(std::string(kVersion).append(fnBuildCarriesApp() ? kWithApp : kWithoutApp));
    // argc and argv are passed on because fnForgetSignIn builds its QCoreApplication from them.
    if (arg == "--forget-sign-in")
        return fnForgetSignIn(argc, argv);
    return std::nullopt;
}

// Compacts argv in place, keeping the order of the remaining arguments. For example, {prog,
// --verbose, a.jpg} becomes {prog, a.jpg} with argc 2, and the function returns true.
bool fnTakeVerboseSwitch(int& argc, char** argv)
{
    bool taken = false;
    int kept = 0;
    for (int i = 0; i < argc; ++i) {
        // Starting at i > 0 keeps argv[0], the program name, even if it reads "--verbose". Every
        // later copy of the switch is removed, not only the first.
        if (i > 0 && std::string_view(argv[i]) == "--verbose")
            taken = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    // Restores the null entry that C guarantees at argv[argc]. The write stays in bounds because
    // kept never exceeds the original argc.
    argv[argc] = nullptr;
    return taken;
}
