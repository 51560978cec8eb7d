// Installing a verified update archive: the archive (a tar.gz of the install folder's contents:
// bin/tavrin-recorder, lib/, ...) is unpacked into a staging folder beside the install folder,
// checked, and swapped with the install folder in one atomic rename. Until the swap the installed
// version is untouched; after it, the old tree is removed. Files of the running program are never
// overwritten in place (a mapped library changed in place would crash it).
//
// Only an install folder that carries the marker file is replaced, so a copy of the program run
// from a build tree or a system package is never swapped away.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "updates/update_state.h"

namespace tavrin::updates {

inline constexpr char kInstallMarker[] = ".tavrin-install";
inline constexpr char kExecutablePath[] = "bin/tavrin-recorder";
inline constexpr std::uint64_t kMaxUnpackedBytes = 2ull << 30;
inline constexpr std::uint64_t kMaxArchiveEntries = 100'000;

// The install folder of the running program: the folder above bin/ that holds this executable,
// when it carries the marker.
std::expected<std::filesystem::path, std::string> running_install_root();

// Removes the staging folders that earlier installs of `install_root` left beside it (an install
// ended while it unpacked): folders of this user named as this install's staging folders, never
// links, and never one that a running install holds (it keeps a lock on its folder). Failures are
// ignored.
void remove_stale_staging(const std::filesystem::path& install_root);

// The same for the running program's install folder, when it runs from one; called once at
// start-up, so an install that was ended leaves its folder only until the next start.
void remove_stale_staging_of_running_install();

// Unpacks `archive` into the empty folder `into`, refusing (with the entry's name in the error)
// paths with "..", absolute paths, links that lead out of the folder, hard links, devices, pipes
// and sockets; set-user-ID, set-group-ID and sticky bits are dropped, and so is write access for
// the group and other users; the unpacked size and the number of entries are capped.
std::expected<void, std::string> unpack_archive(std::span<const std::uint8_t> archive,
                                                const std::filesystem::path& into);

// Verifies the archive again, unpacks it beside `install_root`, checks that it holds the
// executable and swaps it in. On failure the staging folder is removed and the install folder is
// as it was.
std::expected<void, std::string> install_update(const PendingUpdate& update,
                                                std::span<const std::uint8_t> archive,
                                                const std::filesystem::path& install_root);

}  // namespace tavrin::updates
