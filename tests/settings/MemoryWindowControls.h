#pragma once
// An in-memory WindowControls: two port lists, the 24 boxes and the channel table as plain data.
// A box that changes tick runs the window's click handler (a channel box stores its tick in the
// channel table), and every effect is logged in order: "select in 2", "click chn3",
// "table 2 on", "error <text>".

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "FilterFlags.h"
#include "WindowControls.h"

namespace varnok::test {

// The window's names of its boxes, which these tests log by.
inline std::string ChannelBoxName(int channel) { return "chn" + std::to_string(channel); }
inline std::string KindBoxName(int kind) { return "filt" + std::to_string(kind); }

class MemoryPortList final : public PortListState {
 public:
  MemoryPortList(std::string name, std::vector<std::string>& log)
      : name_(std::move(name)), log_(log) {}
  int count = 0;
  int selected = -1;

  int Count() const override { return count; }
  int Selected() const override { return selected; }
  void Select(int position) override {
    if (position < 0 || position >= count) ADD_FAILURE() << "select " << name_ << " " << position;
    selected = position;
    log_.push_back("select " + name_ + " " + std::to_string(position));
  }

 private:
  std::string name_;
  std::vector<std::string>& log_;
};

class MemoryWindowControls final : public WindowControls {
 public:
  std::vector<std::string> log;
  std::vector<std::string> errors;  // the problems a preset found, as the window shows them
  MemoryPortList in{"in", log}, out{"out", log};
  std::map<std::string, bool, std::less<>> ticks;
  std::array<bool, 16> channel_filtered{};
  bool runs_at_next_start = false;
  std::optional<SavedPorts> ports_to_keep;  // none: the selections, by position

  MemoryWindowControls() {
    for (int n = 1; n <= 16; ++n) ticks[ChannelBoxName(n)] = false;
    for (int n = 1; n <= 8; ++n) ticks[KindBoxName(n)] = false;
  }

  // Ticks boxes without logging, as a starting state.
  void Preset(std::initializer_list<std::string_view> ticked) {
    for (auto name : ticked) {
      Box(name) = true;
      if (name.starts_with("chn"))
        channel_filtered[std::stoul(std::string(name.substr(3))) - 1] = true;
    }
  }
  std::vector<std::string> Ticked() const {
    std::vector<std::string> v;
    for (const auto& [name, on] : ticks)
      if (on) v.push_back(name);
    return v;
  }

  PortListState& InPorts() override { return in; }
  PortListState& OutPorts() override { return out; }
  uint32_t FilterWord() const override {
    uint32_t word = 0;
    for (int n = 1; n <= kChannelCount; ++n)
      if (IsTicked(ChannelBoxName(n))) word |= ChannelBit(n);
    for (int n = 1; n <= kKindCount; ++n)
      if (IsTicked(KindBoxName(n))) word |= KindBit(n);
    return word;
  }
  void SetFilterWord(uint32_t word) override {
    for (int n = 1; n <= kChannelCount; ++n) SetTicked(ChannelBoxName(n), word & ChannelBit(n));
    for (int n = 1; n <= kKindCount; ++n) SetTicked(KindBoxName(n), word & KindBit(n));
  }
  void SetChannelTable(uint32_t word) override {
    for (int n = 1; n <= kChannelCount; ++n) SetChannelFiltered(n - 1, word & ChannelBit(n));
  }

  bool IsTicked(std::string_view box) const {
    auto it = ticks.find(box);
    if (it == ticks.end()) {
      ADD_FAILURE() << "no box " << box;
      return false;
    }
    return it->second;
  }
  // As a click would, when it changes the tick.
  void SetTicked(std::string_view box, bool ticked) {
    bool& tick = Box(box);
    if (tick == ticked) return;
    tick = ticked;
    log.push_back("click " + std::string(box));
    if (box.starts_with("chn")) {
      channel_filtered[std::stoul(std::string(box.substr(3))) - 1] = ticked;
    }
  }
  void SetChannelFiltered(int entry, bool filtered) {
    if (entry < 0 || entry >= 16) {
      ADD_FAILURE() << "table entry " << entry;
      return;
    }
    channel_filtered[static_cast<size_t>(entry)] = filtered;
    log.push_back("table " + std::to_string(entry) + (filtered ? " on" : " off"));
  }
  bool RunsAtNextStart() const override { return runs_at_next_start; }
  SavedPorts PortsToKeep() override {
    return ports_to_keep ? *ports_to_keep : WindowControls::PortsToKeep();
  }

 private:
  bool& Box(std::string_view name) {
    auto it = ticks.find(name);
    if (it == ticks.end()) {
      ADD_FAILURE() << "no box " << name;
      static bool dummy;
      return dummy;
    }
    return it->second;
  }
};

}  // namespace varnok::test
