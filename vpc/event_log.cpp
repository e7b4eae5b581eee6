#include "vpc/event_log.h"

namespace vpc {

void EventLog::Add(const std::string& name, uint64_t t_us, nlohmann::json fields) {
  nlohmann::json e = nlohmann::json::object();
  e["event"] = name;
  e["t_us"] = t_us;
  for (auto& [k, v] : fields.items()) e[k] = v;
  events_.push_back(std::move(e));
}

std::string EventLog::PendingLines() const {
  std::string out;
  // Names and arguments are DOS bytes, not UTF-8: a byte that is no UTF-8
  // becomes U+FFFD rather than making the line impossible to write.
  for (size_t i = written_; i < events_.size(); ++i)
    out += events_[i].dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  return out;
}

}  // namespace vpc
