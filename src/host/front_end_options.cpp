/*
 * Registers the command-line options the front ends share, parses the command line, and turns the
 * parsed options into the core's options. PrepareCore fixes the order: check the descriptor limit,
 * read the password file, make and probe the data directory, lock it, seed it when empty, then
 * copy paths and flags across. Each failing step throws FrontEndError with a message for the
 * program to print, so nothing after it runs.
 */
#include "host/front_end_options.h"

#include <CLI/CLI.hpp>
#include <boost/asio/ip/address.hpp>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "net/descriptor_table.h"
#include "storage/settings.h"
#include "storage/text_file.h"

namespace fs = std::filesystem;

namespace qm {

namespace {

// These files decide whether a data directory counts as empty, and exactly these are copied when
// it does.
constexpr const char* kProgramFiles[] = {
    files::kServer,       files::kMessages, files::kHelp, files::kHelpChannel, files::kHelpRegister,
    files::kAnnounce,     files::kBans,     files::kUsers, files::kMail,
};

}  // namespace

// The default directories come from macros defined at build time; the command line can override
// them.
FrontEndOptions::FrontEndOptions() : defaultsDir(QM_DEFAULTS_DIR), webDir(QM_WEB_DIR) {}

void AddFrontEndOptions(CLI::App& app, FrontEndOptions& options, const std::string& program) {
    app.add_option("--data-dir", options.dataDir,
                   "Directory of the settings, text files, user.dat, mail.dat and logs")
        ->capture_default_str();
    app.add_option("--defaults-dir", options.defaultsDir,
                   "Shipped default files, copied into an empty data directory")
        ->capture_default_str();
    app.add_option("--web-dir", options.webDir, "The browser page's files (served on WebPort)")
        ->capture_default_str();
    app.add_option("--admin-pass-file", options.adminPassFile,
                   "File whose first line is the administrator password (for /admin, and the console's lock)");
    app.add_option("--listen", options.listenAddresses,
                   "Listen on this address only (IPv4 or IPv6; repeat for more). Default: every interface, "
                   "IPv6 and IPv4")
        ->allow_extra_args(false)
        ->check(
            [](const std::string& text) {
                boost::system::error_code ec;
                boost::asio::ip::make_address(text, ec);
                return ec ? "not an IP address: " + text : std::string();
            },
            "IP address");
    app.add_flag("--irc", options.startIrc,
                 "Start the IRC link at start-up and keep it up (its values are read from the preference store)");
    app.set_version_flag("--version", program + " " + QM_VERSION);
}

std::string ReadAdminPass(const std::string& file) {
    try {
        const auto lines = ReadLines(file);
        // ReadLines' FileError is rethrown as FrontEndError. Only the first line counts, and an
        // empty file gives an empty password.
        return lines.empty() ? std::string() : lines.front();
    } catch (const FileError& e) {
        throw FrontEndError(e.what());
    }
}

void PrepareDataDirectory(const std::string& dir) {
    std::error_code ec;
    if (!fs::exists(dir, ec)) {
        // Only the parent is checked, not created: for "a/b/data" with "a/b" missing this fails
        // instead of building the whole tree.
        const fs::path parent = fs::absolute(dir).parent_path();
        if (!fs::is_directory(parent, ec))
            throw FrontEndError("Cannot create the data directory " + dir + ": " + parent.string() +
                                " does not exist");
        // create_directory returns false without an error when the directory appeared in the
        // meantime, so only a set ec counts as a failure.
        if (!fs::create_directory(dir, ec) && ec)
            throw FrontEndError("Cannot create the data directory " + dir + ": " + ec.message());
    }
    // Found out now, not at the first /reg that cannot be stored.
    const fs::path probe = fs::path(dir) / (".write-check." + std::to_string(::getpid()));
    // O_EXCL with a pid suffix means the probe never opens or clobbers an existing file. The probe
    // is removed afterwards, and a failed removal is ignored.
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw FrontEndError("The data directory " + dir + " is not writable: " +
                            std::error_code(errno, std::generic_category()).message());
    ::close(fd);
    fs::remove(probe, ec);
}

bool SeedIfEmpty(const std::string& dir, const std::string& defaults) {
    try {
        // A single file already present stops seeding entirely, so a partly filled directory is
        // never topped up.
        for (const char* name : kProgramFiles)
            if (fs::exists(fs::path(dir) / name)) return false;
        // Written as the server writes its files, owner-only, whatever mode
        // the shipped copies have.
        for (const char* name : kProgramFiles)
            WriteFileAtomic(fs::path(dir) / name, ReadFileBytes(fs::path(defaults) / name));
        return true;
    } catch (const fs::filesystem_error& e) {
        throw FrontEndError("cannot seed " + dir + ": " + e.what());
    } catch (const FileError& e) {
        throw FrontEndError("cannot seed " + dir + ": " + e.what());
    }
}

std::optional<int> ParseCommandLine(CLI::App& app, int argc, char** argv, const std::string& program) {
    try {
        app.parse(argc, argv);
        return std::nullopt;
    } catch (const CLI::Success& done) {
        // --help and --version are thrown as CLI::Success; app.exit prints the text and gives
        // status 0.
        return app.exit(done);
    } catch (const CLI::ParseError& error) {
        std::cerr << program << ": " << error.what() << "\nTry '" << program << " --help' for more information."
                  << std::endl;
        return kExitUsage;
    }
}

CoreHostOptions PrepareCore(const FrontEndOptions& options) {
    CoreHostOptions core;
    // A limit below the wanted count is only noted in the log; start-up goes on.
    if (const std::size_t descriptors = RaiseDescriptorLimit(); descriptors < kDescriptorsWanted)
        core.startupNotes.push_back("Open files limit: " + std::to_string(descriptors) +
                                    " (a busy server wants " + std::to_string(kDescriptorsWanted) +
                                    "; raise LimitNOFILE or ulimit -Hn).");
    // The password goes straight into the settings and nowhere else.
    if (!options.adminPassFile.empty()) {
        core.adminPass = ReadAdminPass(options.adminPassFile);
        core.adminPassFile = fs::absolute(options.adminPassFile).string();
    }
    PrepareDataDirectory(options.dataDir);
    // Before anything is read or written there.
    core.dataLock = DataDirectoryLock::Take(options.dataDir);
    if (SeedIfEmpty(options.dataDir, options.defaultsDir))
        core.startupNotes.push_back("Data directory " + fs::absolute(options.dataDir).string() +
                                    " was seeded with the shipped defaults.");
    core.server.dataDir = options.dataDir;
    core.server.webDir = options.webDir;
    core.server.listenAddresses = options.listenAddresses;
    core.startIrc = options.startIrc;
    return core;
}

}  // namespace qm
