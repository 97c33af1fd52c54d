/*
 * Merges three session walks into one in time order: each step advances every walk whose next
 * event falls at the earliest time, and level and starts are the first walk's plus the third's
 * less the second's. The merged walk owns all three and keeps no counts of its own, so a failed
 * step can leave them at different times.
 */
#include "DemandWalk.h"

#include <algorithm>
#include <string>

namespace {

class SumWalk final : public SessionWalk {
 public:
  SumWalk(std::unique_ptr<SessionWalk> sessions, std::unique_ptr<SessionWalk> less,
          std::unique_ptr<SessionWalk> more)
      : sessions_(std::move(sessions)), less_(std::move(less)), more_(std::move(more)) {}

  uint64_t NextEventTime() const override {
    return std::min({sessions_->NextEventTime(), less_->NextEventTime(), more_->NextEventTime()});
  }

  // Every walk with an event at this time steps before the level is read,
  // so a refused session's logged start and its demand start cancel out.
  bool Step(std::string& error) override {
    // Taken once before the loop, since stepping a walk can move the minimum.
    const uint64_t at = NextEventTime();
    if (at == kNever) return true;
    for (SessionWalk* walk : {sessions_.get(), less_.get(), more_.get()}) {
      if (walk->NextEventTime() == at && !walk->Step(error)) return false;
    }
    return true;
  }

  // With 10 sessions, 3 refused as logged and 2 as demand, the level is 10 + 2 - 3 = 9.
  uint64_t Level() const override { return sessions_->Level() + more_->Level() - less_->Level(); }
  uint64_t Starts() const override { return sessions_->Starts() + more_->Starts() - less_->Starts(); }

  bool Finish(std::string& error) override {
    return sessions_->Finish(error) && less_->Finish(error) && more_->Finish(error);
  }

 private:
  std::unique_ptr<SessionWalk> sessions_, less_, more_;
};

}  // namespace

std::unique_ptr<SessionWalk> DemandWalk(std::unique_ptr<SessionWalk> sessions,
                                        std::unique_ptr<SessionWalk> refusedAsLogged,
                                        std::unique_ptr<SessionWalk> refusedAsDemand) {
  return std::make_unique<SumWalk>(std::move(sessions), std::move(refusedAsLogged),
                                   std::move(refusedAsDemand));
}
