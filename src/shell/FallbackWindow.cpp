#include "shell/FallbackWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace vantora {

namespace {
constexpr const char* kActionProperty = "vantoraAction";
}

FallbackWindow::FallbackWindow(QMenu* menu, QWidget* parent) : QWidget(parent) {
  setObjectName("VantoraFallbackWindow");
  setWindowTitle(QStringLiteral("Vantora Desktop"));
  if (menu != nullptr) setWindowIcon(menu->icon());

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(6);

  const QList<QAction*> actions = menu != nullptr ? menu->actions() : QList<QAction*>{};
  for (QAction* action : actions) {
    if (action->isSeparator()) {
      auto* line = new QFrame(this);
      line->setFrameShape(QFrame::HLine);
      line->setFrameShadow(QFrame::Sunken);
      layout->addWidget(line);
      continue;
    }
    if (!action->isEnabled() && statusLabel_.isNull()) {
      // The first disabled entry is the status line: shown as text, kept in step.
      statusLabel_ = new QLabel(action->text(), this);
      statusLabel_->setObjectName("statusLabel");
      statusLabel_->setEnabled(false);
      connect(action, &QAction::changed, statusLabel_, [label = statusLabel_, action] {
        if (label) label->setText(action->text());
      });
      layout->addWidget(statusLabel_);
      continue;
    }
    auto* button = new QPushButton(action->text(), this);
    button->setProperty(kActionProperty, QVariant::fromValue(static_cast<QObject*>(action)));
    if (!action->shortcut().isEmpty()) {
      button->setToolTip(action->shortcut().toString(QKeySequence::NativeText));
    }
    connect(button, &QPushButton::clicked, action, &QAction::trigger);
    layout->addWidget(button);
    addAction(action);  // the menu's shortcuts work in this window too
  }

  noticeLabel_ = new QLabel(this);
  noticeLabel_->setObjectName("noticeLabel");
  noticeLabel_->setWordWrap(true);
  noticeLabel_->setVisible(false);
  layout->addWidget(noticeLabel_);
  layout->addStretch(1);
  setMinimumWidth(300);
}

QPushButton* FallbackWindow::buttonFor(const QAction* action) const {
  for (QPushButton* button : findChildren<QPushButton*>()) {
    if (button->property(kActionProperty).value<QObject*>() == action) return button;
  }
  return nullptr;
}

void FallbackWindow::showNotice(const QString& title, const QString& text) {
  // Notices add up: a port warning must not be hidden by the greeting that follows it.
  QString html = noticeLabel_->text();
  if (!html.isEmpty()) html += QStringLiteral("<br>");
  html += QStringLiteral("<b>%1</b><br>%2").arg(title.toHtmlEscaped(), text.toHtmlEscaped());
  noticeLabel_->setText(html);
  noticeLabel_->setVisible(true);
}

void FallbackWindow::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  emit closed();
}

}  // namespace vantora
