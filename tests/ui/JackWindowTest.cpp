// The window relaying on a real JACK server: a private jackd with the dummy driver and a test
// peer whose source feeds the window's input and whose sink takes its output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QTest>
#include <chrono>
#include <filesystem>
#include <string>

#include "JackEnvironment.h"
#include "JackPeer.h"
#include "JackSystem.h"
#include "MainUnit.h"

namespace varnok::test {
namespace {

using namespace std::chrono_literals;

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new JackEnvironment);

int RowOf(const QListWidget& list, const std::string& text) {
  const auto found = list.findItems(QString::fromStdString(text), Qt::MatchExactly);
  return found.isEmpty() ? -1 : list.row(found.front());
}

TEST(JackWindowTest, StartRelaysAndAChannelBoxDropsOnTheRunningRelay) {
  ASSERT_TRUE(SharedJackServerRunning()) << "jackd did not start";
  JackPeer peer;
  ASSERT_TRUE(peer.Ok()) << "the JACK test peer could not open its client";
  auto jack = JackSystem::Open();
  ASSERT_TRUE(jack) << "no JACK client could be opened on the private server";

  std::vector<BoxMessage> boxes;
  TForm1Options options;
  options.system = std::move(jack);
  options.settings_path = std::filesystem::temp_directory_path() /
                          ("varnok-ui-jack-" + std::to_string(::getpid()) + ".ini");
  options.presenter = [&](QWidget&, const BoxMessage& m) { boxes.push_back(m); };
  TForm1 form(std::move(options));
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

  const int source = RowOf(*form.lbInPorts, peer.SourceName());
  const int sink = RowOf(*form.lbOutPorts, peer.SinkName());
  ASSERT_GE(source, 0);
  ASSERT_GE(sink, 1);  // after the first entry, our own port
  form.InPorts().Select(source);
  form.OutPorts().Select(sink);
  form.btnStart->click();
  ASSERT_TRUE(boxes.empty());
  ASSERT_EQ(form.RunningState(), 1);
  ASSERT_TRUE(peer.WaitConnected(5s));

  peer.Send({{0x90, 0x3C, 0x64}});
  EXPECT_EQ(peer.Take(1, 2s), (std::vector<Bytes>{{0x90, 0x3C, 0x64}}));

  QTest::mouseClick(form.chn1, Qt::LeftButton);
  ASSERT_TRUE(form.chn1->isChecked());
  // Channel 1 drops; channel 2 passes behind it and shows that the first one had its chance.
  peer.Send({{0x90, 0x3C, 0x64}, {0x91, 0x3E, 0x50}});
  auto got = peer.Take(1, 2s);
  for (auto& late : peer.Take(2, 200ms)) got.push_back(late);
  EXPECT_EQ(got, (std::vector<Bytes>{{0x91, 0x3E, 0x50}}));

  form.btnStart->click();
  EXPECT_EQ(form.RunningState(), 0);
  // Stop ends the two notes the relay sounded, then nothing passes.
  EXPECT_EQ(peer.Take(2, 2s), (std::vector<Bytes>{{0x80, 0x3C, 0x40}, {0x81, 0x3E, 0x40}}));
  peer.Send({{0x91, 0x3E, 0x50}});
  EXPECT_TRUE(peer.Take(1, 300ms).empty());
  form.hide();
  std::filesystem::remove(form.SettingsPath());
}

}  // namespace
}  // namespace varnok::test
