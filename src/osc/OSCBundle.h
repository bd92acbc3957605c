/*
 * Declares a bundle: a time tag and an ordered list of shared elements (messages or nested
 * bundles), which it encodes in order and describes by its time tag and element count.
 */
#pragma once

#include <initializer_list>
#include <memory>
#include <vector>

#include "osc/OSCElement.h"

namespace vantora {

class OSCBundle final : public OSCElement {
 public:
  explicit OSCBundle(Timetag timetag);
  OSCBundle(Timetag timetag, std::vector<OSCElementPtr> elements);
  explicit OSCBundle(std::vector<OSCElementPtr> elements);  // time tag 1

  Timetag timetag() const { return timetag_; }
  void setTimetag(Timetag timetag) { timetag_ = timetag; }

  const std::vector<OSCElementPtr>& elements() const { return elements_; }
  // Writable access lets a caller append elements in place, as the decoder does for each element
  // it reads.
  std::vector<OSCElementPtr>& elements() { return elements_; }
  void setElements(std::vector<OSCElementPtr> elements) { elements_ = std::move(elements); }

  void add(std::vector<OSCElementPtr> elements);
  void add(std::initializer_list<OSCElementPtr> elements);

  std::optional<Bytes> data() const override;
  bool appendData(Bytes& out) const override;
  // OSCBundle [Timetag<1> Elements<2>]
  std::string description() const override;

 private:
  Timetag timetag_;
  std::vector<OSCElementPtr> elements_;
};

using OSCBundlePtr = std::shared_ptr<OSCBundle>;

}  // namespace vantora
