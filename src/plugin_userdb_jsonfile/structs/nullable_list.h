// A list that remembers whether it was ever filled. The database file
// writes a list that was never filled as null and a list that was emptied
// as [], so the difference has to survive a load and a save.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

namespace vorn::plugin_userdb_jsonfile::structs {

template <typename T>
class NullableList {
 public:
  using value_type = T;
  using const_iterator = typename std::vector<T>::const_iterator;
  using iterator = typename std::vector<T>::iterator;

  // A null list.
  NullableList() = default;
  // A filled list (also when `items` is empty).
  NullableList(std::initializer_list<T> items) : items_(items), null_(false) {}
  explicit NullableList(std::vector<T> items)
      : items_(std::move(items)), null_(false) {}
  // An empty list that is not null.
  static NullableList Empty() { return NullableList(std::vector<T>()); }

  bool IsNull() const { return null_; }
  const std::vector<T>& Items() const { return items_; }
  // Every change of length goes through here, so the list stops being null.
  std::vector<T>& MutableItems() {
    null_ = false;
    return items_;
  }
  void push_back(T item) { MutableItems().push_back(std::move(item)); }

  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const T& operator[](size_t i) const { return items_[i]; }
  T& operator[](size_t i) { return items_[i]; }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }

  bool operator==(const NullableList&) const = default;

 private:
  std::vector<T> items_;
  bool null_ = true;
};

}  // namespace vorn::plugin_userdb_jsonfile::structs
