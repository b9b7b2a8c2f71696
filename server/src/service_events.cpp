// LogEvents: the game's analytics events, checked one by one and stored in one transaction.
#include "ls/wire/records.hpp"
#include "service_impl.hpp"

namespace ls::server {

using namespace detail;

namespace {

/// A LogEvents request decoded and checked: either a reply already, or the events to store.
struct PreparedEvents {
  std::optional<Reply> reply;
  EventBatch batch;
  size_t sent = 0;
};

PreparedEvents prepareEvents(Service::Impl& s, std::string_view formBody, const CallContext& context) {
  PreparedEvents out;
  out.batch.uploader = clientKey(context.clientAddress);
  if (!s.eventPosts.allow(out.batch.uploader)) {
    out.reply = s.rateLimited(longshot::ERROR_CODE::UNKNOW_ERROR, kEventRateMessage);
    return out;
  }
  Reply failure;
  auto req = s.decode<longshot::LogEventsRequest>(formBody, s.options.maxEventJson, failure);
  if (!req) {
    out.reply = std::move(failure);
    return out;
  }
  EventCheck check = validateEvents(req->events, s.options.eventLimits);
  if (!check.ok) {
    out.reply = badRequest(check.reason);
    return out;
  }
  out.sent = req->events.size();
  // Events that can never pass are acknowledged with the others: sent again, they would only
  // be refused again.
  if (check.events.empty()) {
    out.reply = s.status(longshot::ERROR_CODE::OK, std::nullopt, "events 0/" + std::to_string(out.sent));
    return out;
  }
  out.batch.events = std::move(check.events);
  out.batch.gid = req->GID;
  out.batch.gameVersion = req->GameVersion;
  return out;
}

Reply eventsReply(const Service::Impl& s, SaveOutcome outcome, int64_t added, size_t sent) {
  if (outcome == SaveOutcome::Error) return Reply{200, s.storeErrorReply, "text/plain", "store error"};
  return Reply{200, s.okReply, "text/plain", "events " + std::to_string(added) + "/" + std::to_string(sent)};
}

}  // namespace

Reply Service::Impl::logEvents(std::string_view formBody, const CallContext& context) {
  if (!options.events) return Reply{404, "", "text/plain", "unknown function"};
  PreparedEvents ev = prepareEvents(*this, formBody, context);
  if (ev.reply) return std::move(*ev.reply);
  bool allowed = true;
  sharedLimit(SharedLimit::Events, options.eventRate, ev.batch.uploader, false, [&](bool a) { allowed = a; });
  if (!allowed) return rateLimited(longshot::ERROR_CODE::UNKNOW_ERROR, kEventRateMessage);
  int64_t added = 0;
  const SaveOutcome o = options.events->save(std::move(ev.batch), &added);
  return eventsReply(*this, o, added, ev.sent);
}

void Service::Impl::logEventsAsync(std::string_view formBody, const CallContext& context, Done done) {
  if (!options.events) return done(Reply{404, "", "text/plain", "unknown function"});
  auto ev = std::make_shared<PreparedEvents>(prepareEvents(*this, formBody, context));
  if (ev->reply) return done(std::move(*ev->reply));
  const std::string uploader = ev->batch.uploader;
  sharedLimit(SharedLimit::Events, options.eventRate, uploader, true,
              [this, ev, done = std::move(done)](bool allowed) {
                if (!allowed) return done(rateLimited(longshot::ERROR_CODE::UNKNOW_ERROR, kEventRateMessage));
                options.events->saveAsync(std::move(ev->batch),
                                          [this, done, sent = ev->sent](SaveOutcome o, int64_t added) {
                                            done(eventsReply(*this, o, added, sent));
                                          });
              });
}

}  // namespace ls::server
