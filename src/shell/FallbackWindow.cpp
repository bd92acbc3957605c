#include "shell/FallbackWindow.h"

#include <QAction>
#include <QActionEvent>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "shell/ActivityLightIcon.h"
#include "shell/FullContrast.h"

namespace vantora {

namespace {
constexpr const char* kActionProperty = "vantoraAction";

bool isInfoLine(const QAction* action) {
  return !action->isSeparator() && action->property(FallbackWindow::kInfoLineProperty).toBool();
}
}  // namespace

FallbackWindow::FallbackWindow(QMenu* menu, QWidget* parent) : QWidget(parent), menu_(menu) {
  setObjectName("VantoraFallbackWindow");
  setWindowTitle(QStringLiteral("Vantora Desktop"));
  if (menu != nullptr) setWindowIcon(menu->icon());

  // Notices and problem lines can be longer than a small screen: the content scrolls then,
  // and otherwise the window takes the height it needs.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scrollArea_ = new QScrollArea(this);
  scrollArea_->setFrameShape(QFrame::NoFrame);
  scrollArea_->setWidgetResizable(true);
  scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scrollArea_);
  content_ = new QWidget(scrollArea_);
  content_->setObjectName("content");
  auto* layout = new QVBoxLayout(content_);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(6);

  const QList<QAction*> actions = menu != nullptr ? menu->actions() : QList<QAction*>{};
  for (QAction* action : actions) {
    if (isInfoLine(action)) {
      if (!statusLabel_.isNull()) continue;  // the other lines are kept in step below
      // The first information line is the status line: shown as text, kept in step.
      statusAction_ = action;
      statusLabel_ = new QLabel(action->text(), content_);
      statusLabel_->setObjectName("statusLabel");
      statusLabel_->setEnabled(false);
      drawDisabledTextAtFullContrast(statusLabel_);
      // The icon beside the status carries the activity light, as the tray icon would.
      activityLabel_ = new QLabel(content_);
      activityLabel_->setObjectName("activityLabel");
      const QIcon icon = menu->icon();
      plainIcon_ = icon.pixmap(QSize(24, 24));
      litIcon_ = withActivityLight(plainIcon_);
      activityLabel_->setPixmap(plainIcon_);
      activityLabel_->setVisible(!plainIcon_.isNull());
      auto* statusRow = new QHBoxLayout;
      statusRow->setSpacing(8);
      statusRow->addWidget(activityLabel_);
      statusRow->addWidget(statusLabel_, 1);
      layout->addLayout(statusRow);
      infoLayout_ = new QVBoxLayout;
      infoLayout_->setSpacing(2);
      layout->addLayout(infoLayout_);
      continue;
    }
    if (action->isSeparator()) {
      auto* line = new QFrame(content_);
      line->setFrameShape(QFrame::HLine);
      line->setFrameShadow(QFrame::Sunken);
      layout->addWidget(line);
      continue;
    }
    QAbstractButton* button = nullptr;
    if (action->isCheckable()) {
      auto* box = new QCheckBox(action->text(), content_);
      box->setChecked(action->isChecked());
      connect(action, &QAction::toggled, box, &QCheckBox::setChecked);
      button = box;
    } else {
      button = new QPushButton(action->text(), content_);
    }
    button->setProperty(kActionProperty, QVariant::fromValue(static_cast<QObject*>(action)));
    button->setEnabled(action->isEnabled());
    if (!action->shortcut().isEmpty()) {
      button->setToolTip(action->shortcut().toString(QKeySequence::NativeText));
    }
    // The action decides the check mark (a refused change leaves it as it was).
    connect(button, &QAbstractButton::clicked, action, [action, button] {
      action->trigger();
      if (button->isCheckable()) button->setChecked(action->isChecked());
    });
    connect(action, &QAction::changed, button, [action, button] { button->setEnabled(action->isEnabled()); });
    layout->addWidget(button);
    addAction(action);  // the menu's shortcuts work in this window too
  }

  noticeLabel_ = new QLabel(content_);
  noticeLabel_->setObjectName("noticeLabel");
  noticeLabel_->setWordWrap(true);
  noticeLabel_->setVisible(false);
  layout->addWidget(noticeLabel_);
  layout->addStretch(1);
  scrollArea_->setWidget(content_);
  setMinimumWidth(300);

  syncInfoLines();
  if (menu != nullptr) menu->installEventFilter(this);
  fitToContents();
}

void FallbackWindow::setActivityLight(bool lit) {
  activityLit_ = lit;
  if (activityLabel_) activityLabel_->setPixmap(lit ? litIcon_ : plainIcon_);
}

void FallbackWindow::fitToContents() {
  QLayout* layout = content_->layout();
  layout->activate();
  const int scrollBar = scrollArea_->verticalScrollBar()->sizeHint().width();
  // Once shown, the width is the user's; before, the content's own.
  const int width =
      std::max(isVisible() ? this->width() : content_->sizeHint().width() + scrollBar, minimumWidth());
  // Leave room for a scroll bar when measuring, so text that wraps at this width still fits
  // once one appears.
  int wanted = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width - scrollBar)
                                           : content_->sizeHint().height();
  wanted = std::max(wanted, content_->minimumSizeHint().height());
  int limit = wanted;
  if (const QScreen* screen = this->screen()) {
    // The title bar and the panel take part of the screen too.
    limit = std::min(wanted, screen->availableGeometry().height() * 9 / 10);
  }
  resize(width, limit);
}

bool FallbackWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == menu_ && (event->type() == QEvent::ActionAdded || event->type() == QEvent::ActionRemoved ||
                           event->type() == QEvent::ActionChanged)) {
    const auto* actionEvent = static_cast<QActionEvent*>(event);
    syncInfoLines(event->type() == QEvent::ActionRemoved ? actionEvent->action() : nullptr);
  }
  return QWidget::eventFilter(watched, event);
}

void FallbackWindow::syncInfoLines(const QAction* leaving) {
  if (statusLabel_ && statusAction_ && statusLabel_->text() != statusAction_->text()) {
    statusLabel_->setText(statusAction_->text());
  }
  if (menu_.isNull() || infoLayout_.isNull()) return;
  QStringList lines;
  for (const QAction* action : menu_->actions()) {
    if (action != leaving && action != statusAction_ && isInfoLine(action)) lines << action->text();
  }
  // The status line changes every second; the other lines rarely do.
  if (lines == shownInfoLines_) return;
  shownInfoLines_ = lines;
  while (QLayoutItem* item = infoLayout_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const QString& text : lines) {
    auto* label = new QLabel(text, content_);
    label->setObjectName("infoLine");
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);  // an address can be copied
    infoLayout_->addWidget(label);
  }
  fitToContents();
}

QAbstractButton* FallbackWindow::buttonFor(const QAction* action) const {
  for (QAbstractButton* button : findChildren<QAbstractButton*>()) {
    if (button->property(kActionProperty).value<QObject*>() == action) return button;
  }
  return nullptr;
}

void FallbackWindow::showNotice(const QString& title, const QString& text) {
  // Notices add up: a port warning must not be hidden by the greeting that follows it.
  QString html = noticeLabel_->text();
  if (!html.isEmpty()) html += QStringLiteral("<br>");
  QString body = text.toHtmlEscaped();
  body.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
  html += QStringLiteral("<b>%1</b><br>%2").arg(title.toHtmlEscaped(), body);
  noticeLabel_->setText(html);
  noticeLabel_->setVisible(true);
  fitToContents();
}

void FallbackWindow::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  emit closed();
}

}  // namespace vantora
