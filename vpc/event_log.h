// The event log of a run: one JSON object per line, appended to
// events.jsonl of the board folder.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vpc {

class EventLog {
 public:
  // Adds {"event": name, "t_us": t_us, ...fields}.
  void Add(const std::string& name, uint64_t t_us,
           nlohmann::json fields = nlohmann::json::object());
  const std::vector<nlohmann::json>& events() const { return events_; }
  // The lines not yet appended to the folder's events.jsonl.
  std::string PendingLines() const;
  void MarkWritten() { written_ = events_.size(); }

 private:
  std::vector<nlohmann::json> events_;
  size_t written_ = 0;
};

}  // namespace vpc
