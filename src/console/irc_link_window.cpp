/*
 * Builds the IRC link window and wires it to the core. AddEdit creates each identity edit,
 * registers it in edits_ under its stored key, and writes every user edit straight to the core.
 * LoadValues asks the core for the stored values, and the answer reaches ShowValues on the GUI
 * thread to fill those edits. Link log lines arrive through CoreEvents, and Enter sends the two
 * input lines together.
 */
#include "console/irc_link_window.h"

#include <QAction>
#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/core_call.h"
#include "console/core_events.h"
#include "console/latin1.h"

namespace qm::console {

namespace {

// The log keeps this many lines; older ones scroll away.
constexpr int kMaxLogLines = 5000;

}  // namespace

// Qt::Window makes this a top-level window of its own even when it is given a parent.
IrcLinkWindow::IrcLinkWindow(OperatorBoundary& core, CoreEvents& events, QWidget* parent)
    : QWidget(parent, Qt::Window),
      core_(core),
      spy_(new QCheckBox(QStringLiteral("IRC Channel Spy"))),
      start_(new QPushButton(QStringLiteral("Start"))),
      stop_(new QPushButton(QStringLiteral("Stop"))),
      join_(new QPushButton(QStringLiteral("Join"))),
      log_(new QPlainTextEdit),
      toChannel_(new QLineEdit),
      raw_(new QLineEdit) {
    setWindowTitle(QStringLiteral("IRC Link"));

    auto* identity = new QFormLayout;
    // Each key given to AddEdit must match a key in ShowValues, which looks the edits up with
    // edits_.at and would throw on a key never registered here.
    identity->addRow(QStringLiteral("Nick"), AddEdit("Nick"));
    // Right under the nick, with a label of its own so that an operator
    // knows what the second name is for.
    identity->addRow(QStringLiteral("Alternative nick"), AddEdit("AltNick"));
    identity->addRow(QStringLiteral("User ID"), AddEdit("UserID"));
    identity->addRow(QStringLiteral("User info"), AddEdit("UserInfo"));
    identity->addRow(QStringLiteral("IRC Server"), AddEdit("Server"));
    identity->addRow(QStringLiteral("IRC Port"), AddEdit("Port"));
    auto* channelRow = new QHBoxLayout;
    channelRow->addWidget(AddEdit("Channel"));
    channelRow->addWidget(join_);
    auto* left = new QVBoxLayout;
    left->addLayout(identity);
    left->addWidget(new QLabel(QStringLiteral("Link with channel:")));
    left->addLayout(channelRow);
    spy_->setToolTip(QStringLiteral("IRC users won't see messages from this server"));
    left->addWidget(spy_);
    auto* startStop = new QHBoxLayout;
    startStop->addWidget(start_);
    startStop->addWidget(stop_);
    left->addLayout(startStop);
    left->addStretch();

    log_->setReadOnly(true);
    // Past kMaxLogLines the oldest lines are removed: the 5001st line drops the first one.
    log_->setMaximumBlockCount(kMaxLogLines);
    log_->setLineWrapMode(QPlainTextEdit::NoWrap);
    log_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The log takes what the window gains when the operator makes it bigger.
    log_->setMinimumSize(460, 300);
    log_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    log_->appendPlainText(QStringLiteral("*** Raw IRC Window"));
    log_->appendPlainText(QStringLiteral("*** Ready to connect"));
    auto* inputs = new QFormLayout;
    inputs->addRow(QStringLiteral("Send to channel"), toChannel_);
    inputs->addRow(QStringLiteral("Send RAW to IRC"), raw_);
    auto* right = new QVBoxLayout;
    // Stretch 1 here and on the right column below gives the log the extra space when the window
    // grows; the left column keeps its size.
    right->addWidget(log_, 1);
    right->addLayout(inputs);

    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left);
    layout->addLayout(right, 1);

    // Enter anywhere in the window sends the two input lines.
    auto* send = new QAction(this);
    // Both keys are bound, so the main Return key and the keypad Enter key each send.
    send->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    // A window shortcut fires while any widget in this window has focus, not only the input lines.
    send->setShortcutContext(Qt::WindowShortcut);
    connect(send, &QAction::triggered, this, &IrcLinkWindow::Enter);
    addAction(send);

    // clicked fires only when the user clicks, not on setChecked, so ShowValues does not store the
    // value back.
    connect(spy_, &QCheckBox::clicked, this,
            [this](bool on) { core_.SetLinkValue("BiDir", on ? "true" : "false"); });
    // The link logs what Start and Stop did, and ignores them when there is
    // nothing to do (Start while connecting or up, Stop while down).
    connect(start_, &QPushButton::clicked, this, [this] { core_.StartLink(); });
    connect(stop_, &QPushButton::clicked, this, [this] { core_.StopLink(); });
    connect(join_, &QPushButton::clicked, this, [this] { core_.JoinLink(); });
    // Lines are appended one by one as they come, with no batching, capped only by kMaxLogLines.
    connect(&events, &CoreEvents::linkLogLine, log_, &QPlainTextEdit::appendPlainText);
}

QLineEdit* IrcLinkWindow::AddEdit(const std::string& key) {
    auto* edit = new QLineEdit;
    edit->setMinimumWidth(170);
    // textEdited fires on typing but not on setText, so ShowValues filling the edits never writes
    // them back. Each keystroke stores the whole current text.
    connect(edit, &QLineEdit::textEdited, this,
            [this, key](const QString& text) { core_.SetLinkValue(key, ToBytes(text)); });
    // A key registered twice would leave only its last edit reachable.
    edits_[key] = edit;
    return edit;
}

void IrcLinkWindow::LoadValues() {
    // OnGui queues the answer onto this window's thread, behind any link events that came before
    // it.
    core_.LinkValues(OnGui<IrcLinkSettings>(this, [this](const IrcLinkSettings& values) { ShowValues(values); }));
}

void IrcLinkWindow::ShowValues(const IrcLinkSettings& values) {
    const std::pair<const char*, const std::string&> texts[] = {
        {"Nick", values.Nick},     {"AltNick", values.AltNick}, {"UserID", values.UserID},
        {"UserInfo", values.UserInfo}, {"Server", values.Server}, {"Port", values.Port},
        {"Channel", values.Channel},
    };
    // setText here does not emit textEdited, so loading leaves the stored values untouched.
    for (const auto& [key, text] : texts) edits_.at(key)->setText(FromBytes(text));
    spy_->setChecked(values.ChannelSpy);
}

void IrcLinkWindow::Enter() {
    const std::string raw = ToBytes(raw_->text());
    const std::string toChannel = ToBytes(toChannel_->text());
    // Both lines are cleared before sending, even when only one of them had text.
    raw_->clear();
    toChannel_->clear();
    // With raw empty and "hi" to the channel, EnterLink("", "hi") is called; with both empty
    // nothing is sent.
    if (!raw.empty() || !toChannel.empty()) core_.EnterLink(raw, toChannel);
}

}  // namespace qm::console
