#include "MainUnit.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QScreen>
#include <QStyleFactory>
#include <cstdio>
#include <functional>

#include "About.h"
#include "ActivityLights.h"
#include "DeviceWatch.h"
#include "HintTracker.h"
#include "LabelFit.h"
#include "PortListBox.h"
#include "PresetWord.h"
#include "ProgramIcons.h"
#include "ResumeState.h"
#include "SettingsLocation.h"
#include "TrayResidence.h"

namespace varnok {

TForm1* Form1 = nullptr;

namespace {

std::filesystem::path SettingsPathOr(std::filesystem::path path) {
  return path.empty() ? DefaultSettingsPath() : path;
}

// The layout puts the first box of a group 16 pixels below the group's top edge, which needs
// the caption on the frame line. Fusion draws the frame below the caption, through that box;
// the classic style draws it through the caption's middle. Only the two group boxes take it.
void PutCaptionsOnFrameLine(QWidget& window, std::initializer_list<QWidget*> groups) {
  QStyle* classic = QStyleFactory::create(QStringLiteral("Windows"));
  if (!classic) return;
  classic->setParent(&window);  // made after the controls, so it outlives them
  for (QWidget* group : groups) group->setStyle(classic);
}

std::unique_ptr<SystemOpening> OpeningOf(TForm1Options& options) {
  if (options.opening) return std::move(options.opening);
  return SystemOpening::Ready(options.system ? std::move(options.system)
                                             : OpenDefaultMidiSystem());
}

QString FromView(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// A port list as setup.ini and the preset word see it: while the chosen port is away (nothing
// selected, the choice kept), its position stands for it, so a close meanwhile keeps the choice.
class KeptPortList final : public PortListState {
 public:
  KeptPortList(PortListBox& box, std::function<int()> kept) : box_(box), kept_(std::move(kept)) {}
  int Count() const override { return box_.Count(); }
  int Selected() const override {
    const int selected = box_.Selected();
    return selected >= 0 ? selected : kept_();
  }
  void Select(int position) override { box_.Select(position); }

 private:
  PortListBox& box_;
  std::function<int()> kept_;
};

TForm1::TForm1(TForm1Options options, QWidget* parent)
    : QMainWindow(parent),
      ports_(OpeningOf(options)),
      settings_(SettingsPathOr(std::move(options.settings_path))),
      presenter_(options.presenter ? std::move(options.presenter)
                                   : MessagePresenter(ShowMessageBox)) {
  setupUi(this);
  // A single, fixed frame with the system menu and the minimise and maximise buttons.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
  setWindowIcon(ProgramIcon());
  btnStart->setIcon(StartPicture());
  FitLabelsToText(*this);
  PutCaptionsOnFrameLine(*this, {grbChanFilter, grbMsFilter});

  in_ports_ = std::make_unique<PortListBox>(*lbInPorts);
  out_ports_ = std::make_unique<PortListBox>(*lbOutPorts);
  in_kept_ = std::make_unique<KeptPortList>(
      *in_ports_, [this] { return watch_ ? watch_->KeptPosition(*lbInPorts) : -1; });
  out_kept_ = std::make_unique<KeptPortList>(
      *out_ports_, [this] { return watch_ ? watch_->KeptPosition(*lbOutPorts) : -1; });
  hints_ = new HintTracker(*this, *StatusBar1);
  tray_ = new TrayResidence(*this);
  activity_ = new ActivityLights(*this);

  connect(btnStart, &QPushButton::clicked, this, &TForm1::btnStartClick);
  connect(lblAbout, &LinkLabel::mouseMoved, this, &TForm1::lblAboutMouseMove);
  connect(lblAbout, &LinkLabel::mouseLeft, this, &TForm1::lblAboutMouseLeave);
  connect(lblAbout, &LinkLabel::clicked, this, &TForm1::lblAboutClick);
  ConnectFilterBoxes();
}

TForm1::~TForm1() {
  if (Form1 == this) Form1 = nullptr;
}

void TForm1::ConnectFilterBoxes() {
  for (int n = 1; n <= kChannelCount; ++n) {
    auto* box = findChild<QCheckBox*>(QStringLiteral("chn%1").arg(n));
    connect(box, &QCheckBox::toggled, this, [this, box] { chnClick(box); });
    chnClick(box);
  }
  // The kind boxes have no handler of their own: the relay reads their ticks from the flag
  // word, which follows every change of a box.
  for (int n = 1; n <= kKindCount; ++n) {
    auto* box = findChild<QCheckBox*>(QStringLiteral("filt%1").arg(n));
    connect(box, &QCheckBox::toggled, this, [this, n](bool on) { ports_.Flags().SetKind(n, on); });
    ports_.Flags().SetKind(n, box->isChecked());
  }
}

// ---- showing and closing ----

void TForm1::showEvent(QShowEvent* event) {
  if (!shown_) {
    shown_ = true;
    FormShow();
    watch_ = std::make_unique<DeviceWatch>(*this, saved_);  // the lists follow the system now
    resume_ = new ResumeState(*this, *watch_, settings_.RunAtStart());
    CentreOnScreen();
    btnStart->setFocus();
  }
  QMainWindow::showEvent(event);
}

void TForm1::FormShow() {
  saved_ = settings_.LoadSettings(*this);
  ports_.FillInputList(*in_ports_);
  SelectSavedPort(*in_ports_, saved_.input);
  ports_.FillOutputList(*out_ports_);
  SelectSavedPort(*out_ports_, saved_.output);
  tray_->Arm();  // from now on a minimise goes to the tray; Timer1 starts
}

void TForm1::CentreOnScreen() {
  const QScreen* where = screen();
  if (!where) return;
  const QRect area = where->availableGeometry();
  const QSize outer = frameGeometry().size();
  move(area.x() + (area.width() - outer.width()) / 2,
       area.y() + (area.height() - outer.height()) / 2);
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (ended_) return event->accept();  // closed already, by the session's end
  if (!FormClose()) return event->ignore();
  event->accept();
  ended_ = true;
  Q_EMIT ended(0);
}

void TForm1::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowStateChange) tray_->WindowStateChanged();
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) tray_->WindowActivated();
  QMainWindow::changeEvent(event);
}

bool TForm1::FormClose() {
  // Before the first showing SaveSettings writes nothing: the controls then hold the design
  // state, which must not replace what setup.ini holds.
  const SaveResult saved = settings_.SaveSettings(*this);
  if (!saved.ok) {
    ShowBox({kApplicationTitle, QString::fromStdString(saved.error) + u'.', QMessageBox::Critical});
    return false;
  }
  CloseIn();
  CloseOut();
  return true;
}

bool TForm1::SaveWithoutAsking() {
  const SaveResult saved = settings_.SaveSettings(*this);
  if (!saved.ok) std::fprintf(stderr, "varnok-midi-thru: %s.\n", saved.error.c_str());
  return saved.ok;
}

void TForm1::CloseForSessionEnd() {
  if (ended_) return;
  const bool saved = SaveWithoutAsking();
  CloseIn();
  CloseOut();
  ended_ = true;
  Q_EMIT ended(saved ? 0 : 1);
}

// ---- Start/Stop ----

int TForm1::RunningState() const { return btnStart->property("Tag").toInt(); }

void TForm1::SetRunningState(int state) {
  btnStart->setProperty("Tag", state);
  Q_EMIT runningStateChanged(state);
}

void TForm1::btnStartClick() {
  Q_EMIT startStopPressed();
  if (RunningState() == 1) {
    // The output is closed even when the input was found closed: the stopped state has
    // neither device open, or the next Start could not open the output again.
    const bool input_closed = CloseIn();
    const bool output_closed = CloseOut();
    if (!input_closed || !output_closed) ShowErrorBox(QStringLiteral("MIDI In Port error!"));
    SetRunningState(0);
    btnStart->setText(QStringLiteral("Start"));
    lbInPorts->setEnabled(true);
    lbOutPorts->setEnabled(true);
    return;
  }
  if (watch_) watch_->BeforeStart();
  if (const char* problem = PortChoiceProblem(*in_ports_, *out_ports_))
    return ShowErrorBox(QString::fromLatin1(problem));
  if (ports_.WouldLoop(in_ports_->Selected(), out_ports_->Selected() - 1))
    return ShowErrorBox(QStringLiteral(
        "The MIDI Out port is the MIDI In port: its messages would come back in an endless loop."));
  if (!OpenIn(in_ports_->Selected())) return ShowErrorBox(QStringLiteral("MIDI In Port error!"));
  if (!OpenOut(out_ports_->Selected() - 1)) {
    CloseIn();
    return ShowErrorBox(QStringLiteral("MIDI Out Port error!"));
  }
  btnStart->setText(QStringLiteral("Stop"));
  lbInPorts->setEnabled(false);
  lbOutPorts->setEnabled(false);
  SetRunningState(1);
}

bool TForm1::OpenIn(int id) {
  if (ports_.OpenIn(id)) return true;
  ShowErrorBox(QStringLiteral("MIDI In port error!"));
  return false;
}

bool TForm1::OpenOut(int id) {
  if (ports_.OpenOut(id)) return true;
  ShowErrorBox(QStringLiteral("MIDI Out port error!"));
  return false;
}

bool TForm1::CloseIn() { return ports_.CloseIn(); }
bool TForm1::CloseOut() { return ports_.CloseOut(); }

// ---- keyboard ----

void TForm1::keyPressEvent(QKeyEvent* event) {
  // btnStart is the window's default button: Enter on any control that does not use it
  // clicks it, unless Shift, Ctrl or Alt is held.
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  constexpr auto kHeld = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier;
  if (enter && !(event->modifiers() & kHeld)) {
    event->accept();
    btnStart->click();
    return;
  }
  QMainWindow::keyPressEvent(event);
}

// ---- filter boxes ----

void TForm1::chnClick(QObject* sender) {
  const auto* box = qobject_cast<const QCheckBox*>(sender);
  if (!box) return;  // the group box shares this handler
  bool number = false;
  const int channel = box->objectName().mid(3).toInt(&number, 10);
  if (!number) return;
  ChannelFiltered().Set(channel - 1, box->isChecked());
}

// ---- the About link ----

void TForm1::lblAboutMouseMove() { lblAbout->setText(QStringLiteral("click me... ;-)")); }
void TForm1::lblAboutMouseLeave() { lblAbout->setText(QStringLiteral("About...")); }

void TForm1::lblAboutClick() {
  if (AboutBox) {  // one box at a time: bring the open one to the front
    AboutBox->raise();
    AboutBox->activateWindow();
    return;
  }
  QPointer<TAboutBox> box = new TAboutBox(*this);
  AboutBox = box;
  box->exec();
  AboutBox = nullptr;
  delete box.data();  // null when the window, its owner, went during the showing
}

// ---- preset word ----

uint32_t TForm1::PresetEncode() { return varnok::PresetEncode(*this); }
bool TForm1::PresetDecode(uint32_t word) { return varnok::PresetDecode(*this, word); }

// ---- SettingsView and message boxes ----

PortListState& TForm1::InPorts() { return *in_kept_; }
PortListState& TForm1::OutPorts() { return *out_kept_; }

bool TForm1::IsTicked(std::string_view box) const {
  const auto* check = findChild<QCheckBox*>(FromView(box));
  return check && check->isChecked();
}

void TForm1::SetTicked(std::string_view box, bool ticked) {
  // QCheckBox::toggled fires only for a change, which runs the box's handler.
  if (auto* check = findChild<QCheckBox*>(FromView(box))) check->setChecked(ticked);
}

void TForm1::SetChannelFiltered(int entry, bool filtered) {
  ChannelFiltered().Set(entry, filtered);
}

void TForm1::ShowError(std::string_view text) { ShowErrorBox(FromView(text)); }

bool TForm1::RunsAtNextStart() const {
  return RunningState() == 1 || (resume_ && resume_->Waiting());
}

void TForm1::ShowErrorBox(const QString& text) { ShowBox({kErrorCaption, text}); }

void TForm1::ShowBox(const BoxMessage& message) { presenter_(*this, message); }

}  // namespace varnok
