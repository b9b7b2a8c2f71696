#pragma once
// How a sniper battle starts, from the role selection or from the runs screen.
#include <optional>
#include <string>

#include "ls/client/http.hpp"

namespace longshot::detail {

/// Keeps `run` (a replay text) in GameManager.dataRunner, loads the level (the load completes
/// after this frame), shows the sniper screen, sets the role Sniper and logs "play_sniper". Shown
/// from the runs screen, the sniper screen takes its place without putting it on the back stack.
void StartSniperBattle(std::optional<std::string> run);

/// Posts "GetDataRunner" (a bare request record) as WaitingSniperRequest says; on success
/// StartSniperBattle with the reply's run. Until then nothing changes.
void DownloadRandomRun();

/// How a sniper's download is sent: the loading popup "Loading..." (which CANCEL gives up),
/// retry, and the bundled practice run offered when it fails (StartSniperBattle without a run).
RequestOptions WaitingSniperRequest();

}  // namespace longshot::detail
