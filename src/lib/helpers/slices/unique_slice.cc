/*
 * Keeps each distinct text once in a vector that holds the order, and its count and rating in a
 * hash map. Both containers must hold the same values: Add and Remove change them together, and
 * the sorts look up every vector element in the map. Ratings are stored, not computed while
 * sorting, so a new rate function has no effect on a value until Add or RenewRating runs.
 */
#include "lib/helpers/slices/unique_slice.h"

#include <algorithm>

namespace vorn::slices {

UniqueSlice& UniqueSlice::Add(const std::string& value) {
  auto [it, added] = strFreqRating_.try_emplace(value);
  // Only a new value joins the order; a repeated one keeps its place and just gains a count.
  if (added) strSlice_.push_back(value);
  ++it->second.freq;
  it->second.rating = rateFunc_(it->second.freq);
  return *this;
}

UniqueSlice& UniqueSlice::Extend(const std::vector<std::string>& values) {
  for (const auto& v : values) Add(v);
  return *this;
}

bool UniqueSlice::Contains(const std::string& value) const {
  return strFreqRating_.contains(value);
}

int64_t UniqueSlice::Freq(const std::string& value) const {
  auto it = strFreqRating_.find(value);
  return it == strFreqRating_.end() ? 0 : it->second.freq;
}

UniqueSlice& UniqueSlice::Remove(const std::string& value) {
  if (strFreqRating_.erase(value) > 0) std::erase(strSlice_, value);
  return *this;
}

UniqueSlice& UniqueSlice::RenewRating() {
  for (auto& [value, rec] : strFreqRating_) rec.rating = rateFunc_(rec.freq);
  return *this;
}

UniqueSlice& UniqueSlice::SetRateFunc(RateFunc f) {
  rateFunc_ = std::move(f);
  return *this;
}

UniqueSlice& UniqueSlice::SortAsc() {
  // Being stable, the sort leaves values with equal ratings in their previous order.
  std::stable_sort(strSlice_.begin(), strSlice_.end(),
                   [&](const std::string& a, const std::string& b) {
                     return strFreqRating_.at(a).rating <
                            strFreqRating_.at(b).rating;
                   });
  return *this;
}

UniqueSlice& UniqueSlice::SortDesc() {
  std::stable_sort(strSlice_.begin(), strSlice_.end(),
                   [&](const std::string& a, const std::string& b) {
                     return strFreqRating_.at(a).rating >
                            strFreqRating_.at(b).rating;
                   });
  return *this;
}

}  // namespace vorn::slices
