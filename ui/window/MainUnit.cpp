#include "MainUnit.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QScreen>
#include <QStyleFactory>
#include <functional>

#include "About.h"
#include "ActivityLights.h"
#include "Diagnostics.h"
#include "HintTracker.h"
#include "LabelFit.h"
#include "PortListBox.h"
#include "PortLists.h"
#include "PresetWord.h"
#include "ProductTexts.h"
#include "ProgramIcons.h"
#include "SessionLoop.h"
#include "StartChecks.h"
#include "TrayResidence.h"
#include "WaitingLabel.h"
#include "WindowActivation.h"

namespace varnok {

namespace {

// The layout puts the first box of a group 16 pixels below the group's top edge, which needs
// the caption on the frame line. Fusion draws the frame below the caption, through that box;
// the classic style draws it through the caption's middle. Only the two group boxes take it.
void PutCaptionsOnFrameLine(QWidget& window, std::initializer_list<QWidget*> groups) {
  QStyle* classic = QStyleFactory::create(QStringLiteral("Windows"));
  if (!classic) return;
  classic->setParent(&window);  // made after the controls, so it outlives them
  for (QWidget* group : groups) group->setStyle(classic);
}

// The window's names of its filter boxes, as its form declares them.
QString ChannelBoxName(int channel) { return QStringLiteral("chn%1").arg(channel); }
QString KindBoxName(int kind) { return QStringLiteral("filt%1").arg(kind); }

}  // namespace

// A port list as the preset word sees it: while the chosen port is away (nothing selected, the
// choice kept), the position it last stood at stands for it.
class KeptPortList final : public PortListState {
 public:
  KeptPortList(PortListBox& box, const ThruSession& session, Direction direction)
      : box_(box), session_(session), direction_(direction) {}
  int Count() const override { return box_.Count(); }
  int Selected() const override {
    const int selected = box_.Selected();
    if (selected >= 0) return selected;
    const SavedPorts kept = session_.Kept();
    return direction_ == Direction::kIn ? kept.input.position : kept.output.position;
  }
  void Select(int position) override { box_.Select(position); }

 private:
  PortListBox& box_;
  const ThruSession& session_;
  Direction direction_;
};

TForm1::TForm1(TForm1Options options, QWidget* parent)
    : QMainWindow(parent),
      session_(std::move(options.session)),
      settings_(std::move(options.settings_path)),
      presenter_(options.presenter ? std::move(options.presenter)
                                   : MessagePresenter(ShowMessageBox)) {
  ui_.setupUi(this);
  // A single, fixed frame with the system menu and the minimise and maximise buttons.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
  setWindowIcon(ProgramIcon());
  ui_.btnStart->setIcon(StartPicture());
  FitLabelsToText(*this);
  PutCaptionsOnFrameLine(*this, {ui_.grbChanFilter, ui_.grbMsFilter});

  in_ports_ = std::make_unique<PortListBox>(*ui_.lbInPorts);
  out_ports_ = std::make_unique<PortListBox>(*ui_.lbOutPorts);
  in_kept_ = std::make_unique<KeptPortList>(*in_ports_, *session_, Direction::kIn);
  out_kept_ = std::make_unique<KeptPortList>(*out_ports_, *session_, Direction::kOut);
  hints_ = new HintTracker(*this, *ui_.StatusBar1);
  start_action_ = new QAction(this);
  about_action_ = new QAction(this);
  connect(start_action_, &QAction::triggered, this, &TForm1::btnStartClick);
  connect(about_action_, &QAction::triggered, this, &TForm1::lblAboutClick);
  tray_ = new TrayResidence(*this, running_, *start_action_, *about_action_, *hints_);
  if (options.tray_watch) {
    connect(tray_, &TrayResidence::stateChanged, this,
            [this, watch = options.tray_watch] { watch(tray_->State()); });
    options.tray_watch(tray_->State());
  }
  activity_ = new ActivityLights(*this, *ui_.StatusBar1, *session_, running_, *tray_);

  connect(ui_.btnStart, &QPushButton::clicked, this, &TForm1::btnStartClick);
  connect(ui_.lblAbout, &LinkLabel::mouseMoved, this, &TForm1::lblAboutMouseMove);
  connect(ui_.lblAbout, &LinkLabel::mouseLeft, this, &TForm1::lblAboutMouseLeave);
  connect(ui_.lblAbout, &LinkLabel::clicked, this, &TForm1::lblAboutClick);
  ConnectFilterBoxes();
}

TForm1::~TForm1() = default;

// Every box publishes its tick the same way, as it changes: the relay reads the flag word, and
// the channel table is a view of it.
void TForm1::ConnectFilterBoxes() {
  for (int n = 1; n <= kChannelCount; ++n)
    filter_boxes_.push_back({findChild<QCheckBox*>(ChannelBoxName(n)), ChannelBit(n)});
  for (int n = 1; n <= kKindCount; ++n)
    filter_boxes_.push_back({findChild<QCheckBox*>(KindBoxName(n)), KindBit(n)});
  for (const FilterBox& filter : filter_boxes_) {
    QCheckBox* const box = filter.box;
    connect(box, &QCheckBox::toggled, this, [this, box] { chnClick(box); });
    chnClick(box);
  }
}

// ---- showing and closing ----

void TForm1::showEvent(QShowEvent* event) {
  if (!shown_) {
    shown_ = true;
    FormShow();
    FollowSession();
    CentreOnScreen();
    ui_.btnStart->setFocus();
  }
  QMainWindow::showEvent(event);
}

void TForm1::FormShow() {
  const SavedPorts saved = settings_.LoadSettings(*this);
  session_->Restore(saved, settings_.RunAtStart());
  session_->FillList(Direction::kIn, *in_ports_);
  SelectSavedPort(*in_ports_, session_->ChosenRow(Direction::kIn));
  session_->FillList(Direction::kOut, *out_ports_);
  SelectSavedPort(*out_ports_, session_->ChosenRow(Direction::kOut));
  tray_->Arm();  // from now on a minimise goes to the tray; Timer1 starts
}

void TForm1::FollowSession() {
  loop_ = std::make_unique<SessionLoop>(*session_);
  new PortLists(*session_, *loop_, *ui_.lbInPorts, *ui_.lbOutPorts, this);
  connect(loop_.get(), &SessionLoop::stateChanged, this, &TForm1::ShowRunningState);
  // The boxes come after the session's call has returned, in the window's own time.
  connect(
      loop_.get(), &SessionLoop::systemLost, this,
      [this](const QString& name, bool on_server, bool was_running) {
        if (was_running) ShowLost(LostBoxText(name, on_server));
      },
      Qt::QueuedConnection);
  connect(loop_.get(), &SessionLoop::resumeFailed, this, &TForm1::ShowStartProblem,
          Qt::QueuedConnection);
  new WaitingLabel(*ui_.StatusBar1, *tray_, *session_, *loop_);
  // After the first showing has run to its end: a box of a failed start then has its window.
  QMetaObject::invokeMethod(
      this, [this] { session_->ResumeIfListed(); }, Qt::QueuedConnection);
}

QString LostBoxText(const QString& system_name, bool on_server) {
  const QString text = on_server
                           ? QStringLiteral(
                                 "The %1 server has stopped. MIDI Thru starts again by itself as "
                                 "soon as the server and its MIDI ports are back.")
                           : QStringLiteral(
                                 "The %1 MIDI system is no longer available. MIDI Thru starts "
                                 "again by itself as soon as it and its MIDI ports are back.");
  return text.arg(system_name);
}

void TForm1::BringUp(const QString& token) {
  UseActivationToken(token);
  tray_->mnSetupClick();
  ActivateWithToken(*this, token);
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
  session_->EndOrExit(0);
  return true;
}

bool TForm1::SaveWithoutAsking() {
  const SaveResult saved = settings_.SaveSettings(*this);
  if (!saved.ok) {
    NoteFailure(saved.error + ".");
    ReportFailures();
  }
  return saved.ok;
}

void TForm1::CloseForSessionEnd() {
  if (ended_) return;
  const int status = SaveWithoutAsking() ? 0 : 1;
  session_->EndOrExit(status);
  ended_ = true;
  Q_EMIT ended(status);
}

// ---- Start/Stop ----

void TForm1::ShowRunningState() {
  const RunState state = session_->Running() ? RunState::kRunning : RunState::kStopped;
  if (state == running_.State()) return;
  const bool running = state == RunState::kRunning;
  ui_.btnStart->setText(running ? QStringLiteral("Stop") : QStringLiteral("Start"));
  ui_.lbInPorts->setEnabled(!running);
  ui_.lbOutPorts->setEnabled(!running);
  ui_.btnStart->setProperty("Tag", static_cast<int>(state));
  running_.Set(state);
  // The box that told of a loss has nothing more to say once the thru runs again.
  if (running && !lost_text_.isEmpty())
    for (QMessageBox* box : findChildren<QMessageBox*>())
      if (box->text() == lost_text_) box->done(QMessageBox::Ok);
}

void TForm1::btnStartClick() {
  if (session_->Running()) {
    if (!session_->Stop()) ShowErrorBox(QStringLiteral("MIDI In Port error!"));
  } else if (const char* problem = FirstStartProblem(*in_ports_, *out_ports_)) {
    // What the lists show fails Start's checks already.
    session_->EndWaiting();
    ShowErrorBox(QString::fromLatin1(problem));
  } else {
    ShowStartProblem(session_->Start());
  }
  ShowRunningState();  // also before the window follows the session
}

void TForm1::ShowStartProblem(StartProblem problem) {
  switch (problem) {
    case StartProblem::kNone:
      return;
    case StartProblem::kNoInputs:
      return ShowErrorBox(QString::fromLatin1(kNoInPortText));
    case StartProblem::kNoInputChosen:
      return ShowErrorBox(QString::fromLatin1(kSelectInPortText));
    case StartProblem::kNoOutputChosen:
      return ShowErrorBox(QString::fromLatin1(kSelectOutPortText));
    case StartProblem::kLoop:
      return ShowErrorBox(
          QStringLiteral("The MIDI Out port is the MIDI In port: its messages "
                         "would come back in an endless loop."));
    case StartProblem::kInputFailed:
      ShowErrorBox(QString::fromLatin1(kInPortErrorText));  // OpenIn's own
      return ShowErrorBox(QStringLiteral("MIDI In Port error!"));
    case StartProblem::kOutputFailed:
      ShowErrorBox(QString::fromLatin1(kOutPortErrorText));  // OpenOut's own
      return ShowErrorBox(QStringLiteral("MIDI Out Port error!"));
  }
}

void TForm1::ShowLost(const QString& text) {
  if (session_->Running()) return;  // back already
  lost_text_ = text;
  ShowErrorBox(text);
  lost_text_.clear();
}

bool TForm1::OpenIn(int id) {
  if (session_->Open(Direction::kIn, id)) return true;
  ShowErrorBox(QString::fromLatin1(kInPortErrorText));
  return false;
}

bool TForm1::OpenOut(int id) {
  if (session_->Open(Direction::kOut, id)) return true;
  ShowErrorBox(QString::fromLatin1(kOutPortErrorText));
  return false;
}

bool TForm1::CloseIn() { return session_->Close(Direction::kIn); }
bool TForm1::CloseOut() { return session_->Close(Direction::kOut); }

// ---- keyboard ----

void TForm1::keyPressEvent(QKeyEvent* event) {
  // ui_.btnStart is the window's default button: Enter on any control that does not use it
  // clicks it, unless Shift, Ctrl or Alt is held.
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  constexpr auto kHeld = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier;
  if (enter && !(event->modifiers() & kHeld)) {
    event->accept();
    ui_.btnStart->click();
    return;
  }
  QMainWindow::keyPressEvent(event);
}

// ---- filter boxes ----

void TForm1::chnClick(QObject* sender) {
  for (const FilterBox& filter : filter_boxes_)
    if (filter.box == sender) session_->Flags().Set(filter.bit, filter.box->isChecked());
}

// ---- the About link ----

void TForm1::lblAboutMouseMove() { ui_.lblAbout->setText(QStringLiteral("click me... ;-)")); }
void TForm1::lblAboutMouseLeave() { ui_.lblAbout->setText(QStringLiteral("About...")); }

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

uint32_t TForm1::PresetEncode() {
  const PresetEncoding encoded = varnok::PresetEncode(*this, FirstStartProblem);
  if (encoded.problem) ShowErrorBox(QString::fromLatin1(encoded.problem));
  return encoded.word;
}
bool TForm1::PresetDecode(uint32_t word) { return varnok::PresetDecode(*this, word); }

// ---- WindowControls and message boxes ----

PortListState& TForm1::InPorts() { return *in_kept_; }
PortListState& TForm1::OutPorts() { return *out_kept_; }

uint32_t TForm1::FilterWord() const {
  uint32_t word = 0;
  for (const FilterBox& filter : filter_boxes_)
    if (filter.box->isChecked()) word |= filter.bit;
  return word;
}

void TForm1::SetFilterWord(uint32_t word) {
  // QCheckBox::toggled fires only for a change, which runs the box's handler.
  for (const FilterBox& filter : filter_boxes_) filter.box->setChecked((word & filter.bit) != 0);
}

void TForm1::SetChannelTable(uint32_t word) {
  for (int n = 1; n <= kChannelCount; ++n)
    ChannelFiltered().Set(n - 1, (word & ChannelBit(n)) != 0);
}

bool TForm1::RunsAtNextStart() const { return session_->MeantToRun(); }

SavedPorts TForm1::PortsToKeep() { return session_->Kept(); }

void TForm1::ShowErrorBox(const QString& text) { ShowBox({kErrorCaption, text}); }

void TForm1::ShowBox(const BoxMessage& message) { presenter_(*this, message); }

}  // namespace varnok
