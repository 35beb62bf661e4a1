#pragma once

#include "core/update/update_apply_script.h"

#include <QString>

// Installing a downloaded update: unpacking it into a private staging folder and handing the
// replacement to an apply script that outlives the application.
namespace tavelo {

// The folder an update replaces: the running executable's folder, or on macOS the application bundle
// around it.
QString install_root();

struct StagedUpdate
{
    QString staging;
    ApplyPaths paths;
    // The apply script, written and executable, not started.
    QString script;
};

// Unpacks `archive` into a new private staging folder and writes the apply script for this system that
// will replace `target` once process `pid` has ended. Throws UpdateError; the installation is untouched
// and the staging folder removed again.
StagedUpdate prepare_update(const QString& archive, const QString& target, qint64 pid);

// Starts the staged apply script detached and names it the owner of the update lock. Throws
// UpdateError; the lock is released and the staging folder removed then.
void launch_apply_script(const StagedUpdate& staged);

// The whole hand-over: refuses unless self-update is supported, prepares the update of the running
// installation and starts the apply script detached. The caller must quit at once afterwards.
void stage_and_relaunch(const QString& archive);

// Whether the last update of `install_root` had to be undone (the apply script put the old version
// back); reading it clears it, so the user hears of it once.
bool take_update_failure(const QString& install_root);
bool take_update_failure();

} // namespace tavelo
