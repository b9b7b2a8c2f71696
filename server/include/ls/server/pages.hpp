#pragma once
// The server's own pages, on the origin of the wire, read-only:
//
//   GET <base>/runs/                  the run viewer (public): the newest runs of a game version
//                                     drawn on the level's plan, one played back
//   GET <base>/runs/api/versions      the game versions with runs
//   GET <base>/runs/api/list?version=V[&own=1][&before=ID][&limit=N]
//   GET <base>/runs/api/run?id=N      one run's frames
//   GET <base>/stats/                 the operator's plots (the page holds no data itself)
//   GET <base>/stats/api/battles?days=N   battles won and lost per role, day and game version
//   GET <base>/stats/api/runs?days=N      runs stored per day and game version
//   GET <base>/stats/api/handouts         how hand-outs spread over the candidates' uploaders
//   GET <base>/runs, <base>/stats     301 to the folder
//
// The pages' files (HTML, CSS, their small scripts and the level's plan) are built into the
// server and sent gzip-compressed to a client that takes it, revalidated through their ETag.
// Every answer of the JSON endpoints is bounded (a page of runs, a span of days, one run of at
// most the largest upload), and each reads the store on the service's store threads
// (Service::read), with its queue and deadline, never on an event thread: at most
// readsAtOnce at a time, so the game's own reads never wait behind a page's.
//
// The run viewer's endpoints are public and limited per client like the run list. The
// operator's endpoints answer a client from one of operatorAddresses, or one that sends
// "Authorization: Bearer <operatorToken>"; others get 401 (a token is set) or 403.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ls/server/http_server.hpp"
#include "ls/server/limits.hpp"
#include "ls/server/run_store.hpp"
#include "ls/server/service.hpp"

namespace ls::server {

struct PagesOptions {
  bool enabled = true;
  /// Clients that see the operator's data without a token (the default: this machine).
  std::vector<IpRange> operatorAddresses;
  /// Opens the operator's data from anywhere (Authorization: Bearer TOKEN); empty: no token.
  std::string operatorToken;
  /// Most runs in one page of the list.
  int maxListPage = 50;
  /// Run summaries one page of a filtered list looks through at most; the rest is the next page.
  int scanRuns = 5000;
  /// Longest span of days a plot may ask for.
  int maxDays = 92;
  /// The public endpoints' reads per client address.
  RateLimit rate{30, 240};
  /// Page reads on the store threads at once; beyond them a read gets 503.
  int readsAtOnce = 2;
  /// Counts of today and the list of versions are read again after this long; the counts of
  /// days gone by are read once.
  int freshMs = 10000;
};

/// The loopback addresses, the default operatorAddresses.
std::vector<IpRange> loopbackRanges();

/// Serves the pages on `server` (before it runs), reading through `service` and a page store
/// opened at `storeLocation` (after the run and event stores). False with `error` when that
/// store cannot be opened. The routes keep what they need alive.
bool addPages(HttpServer& server, Service& service, std::string_view storeLocation, const StoreOptions& store,
              PagesOptions options, std::string* error = nullptr);

}  // namespace ls::server
