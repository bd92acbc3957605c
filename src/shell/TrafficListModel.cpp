#include "shell/TrafficListModel.h"

namespace vantora {

TrafficListModel::TrafficListModel(const TrafficMonitor& monitor, QObject* parent)
    : QAbstractListModel(parent), monitor_(monitor) {
  generation_ = monitor_.generation();
  end_ = monitor_.recorded();
  rows_ = monitor_.size();
}

int TrafficListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_);
}

QVariant TrafficListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || static_cast<std::uint64_t>(index.row()) >= rows_) return {};
  if (role == Qt::DisplayRole) return QString::fromStdString(monitor_.line(lineNumber(index.row())));
  if (role == Qt::SizeHintRole && rowSize_.isValid()) return rowSize_;
  return {};
}

void TrafficListModel::restart() {
  beginResetModel();
  generation_ = monitor_.generation();
  end_ = monitor_.recorded();
  rows_ = monitor_.size();
  endResetModel();
}

bool TrafficListModel::sync() {
  const std::uint64_t recorded = monitor_.recorded();
  const std::uint64_t first = monitor_.firstKept();
  // Cleared, or no row shown is kept any more: start over with what the monitor keeps.
  if (monitor_.generation() != generation_ || recorded < end_ || first >= end_) {
    if (rows_ == 0 && monitor_.empty() && monitor_.generation() == generation_) return false;
    restart();
    return true;
  }
  if (recorded == end_) return false;
  const std::uint64_t shownFirst = end_ - rows_;
  if (first > shownFirst) {
    beginRemoveRows(QModelIndex(), 0, static_cast<int>(first - shownFirst) - 1);
    rows_ -= first - shownFirst;
    endRemoveRows();
  }
  beginInsertRows(QModelIndex(), static_cast<int>(rows_), static_cast<int>(rows_ + (recorded - end_)) - 1);
  rows_ += recorded - end_;
  end_ = recorded;
  endInsertRows();
  return true;
}

}  // namespace vantora
