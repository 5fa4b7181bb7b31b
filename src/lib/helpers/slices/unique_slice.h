// An ordered set of texts that counts how often each value was added and
// can be sorted by a rating computed from that count.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vorn::slices {

class UniqueSlice {
 public:
  using RateFunc = std::function<int64_t(int64_t)>;

  UniqueSlice& Add(const std::string& value);
  UniqueSlice& Extend(const std::vector<std::string>& values);
  bool Contains(const std::string& value) const;
  int64_t Freq(const std::string& value) const;
  const std::vector<std::string>& Get() const { return strSlice_; }
  UniqueSlice& Remove(const std::string& value);
  UniqueSlice& RenewRating();
  // Ratings change only at the next Add of a value or at RenewRating.
  UniqueSlice& SetRateFunc(RateFunc f);
  UniqueSlice& SortAsc();
  UniqueSlice& SortDesc();

 private:
  struct ussFreqRating {
    int64_t freq = 0;
    int64_t rating = 0;
  };
  static int64_t freqRate(int64_t freq) { return freq; }

  std::unordered_map<std::string, ussFreqRating> strFreqRating_;
  std::vector<std::string> strSlice_;
  RateFunc rateFunc_ = freqRate;
};

// An empty UniqueSlice rated by frequency.
inline UniqueSlice NewUniqSlice() { return UniqueSlice(); }

}  // namespace vorn::slices
