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
  // Cleared: start over with what the monitor keeps.
  if (monitor_.generation() != generation_ || recorded < end_) {
    restart();
    return true;
  }
  if (recorded == end_) return false;
  // Rows are added until the monitor is full; from then on the same rows show newer lines, so
  // that the list's size and scroll range stay still and the view redraws only its rows.
  const std::uint64_t oldRows = rows_;
  const bool moved = first != end_ - rows_;
  const std::uint64_t kept = recorded - first;
  if (kept > rows_) {
    beginInsertRows(QModelIndex(), static_cast<int>(rows_), static_cast<int>(kept) - 1);
    rows_ = kept;
    end_ = recorded;
    endInsertRows();
  } else {
    end_ = recorded;
  }
  if (moved && oldRows > 0)
    emit dataChanged(index(0), index(static_cast<int>(oldRows) - 1), {Qt::DisplayRole});
  return true;
}

}  // namespace vantora
