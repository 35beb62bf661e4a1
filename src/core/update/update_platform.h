#pragma once

#include <QString>

// Which platform the running application is, in the words of the two update sources, and whether this
// build may replace itself at all.
namespace tavelo {

// "win", "mac" or "linux" (every other system counts as Linux).
QString _os_key();
// The update server's name for the system: "windows", "macos" or "linux".
QString server_os();
// The update server's name for the processor: "amd64", "arm64" or the machine's own name.
QString server_arch();
// The mapping behind server_arch, for a given machine name (any letter case; empty gives "amd64").
QString server_arch_for(const QString& machine);

// The end of a payload's file name that marks it as this platform's ("-linux.tar.gz", ...).
QString payload_suffix(const QString& os_key);

// True only in the packaged application: a build configured with TAVELO_PACKAGED, or an entry that
// declared itself packaged. A development tree never replaces itself.
bool is_supported();

// True in a build made for a system package (the .deb): the package manager installs new versions,
// so the application only says that one exists and where to get it.
bool is_system_package();
// For tests of what such a build does, without configuring a whole build for it.
void set_system_package(bool system_package);

// For the entry of an application executable assembled into a package tree by hand (the end-to-end
// update test builds such entries without configuring the whole build as packaged).
void set_self_update_supported(bool supported);

} // namespace tavelo
