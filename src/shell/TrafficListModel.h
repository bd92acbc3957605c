#pragma once
// The live monitor's lines as a list model: one row per line the TrafficMonitor keeps, oldest
// first. A row's text is built only when a view asks for it, which a view does for the rows it
// draws; taking in new lines moves the row numbers along without building any.

#include <QAbstractListModel>
#include <QSize>
#include <cstdint>

#include "bridge/TrafficMonitor.h"

namespace vantora {

class TrafficListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  explicit TrafficListModel(const TrafficMonitor& monitor, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  // Takes in what the monitor recorded or dropped since the last call, telling the views;
  // false when nothing changed, so that nothing is drawn again.
  bool sync();
  // Every row is this size: a view that knows it lays out no row to measure it.
  void setRowSize(QSize size) { rowSize_ = size; }
  // The monitor's number for a row.
  std::uint64_t lineNumber(int row) const { return end_ - rows_ + static_cast<std::uint64_t>(row); }

 private:
  void restart();

  const TrafficMonitor& monitor_;
  std::uint64_t generation_ = 0;
  std::uint64_t end_ = 0;   // one past the number of the last row
  std::uint64_t rows_ = 0;  // rows shown, ending at end_
  QSize rowSize_;
};

}  // namespace vantora
