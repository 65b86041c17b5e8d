#include "scanner/linear_duplicates.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "common/numeric.h"
#include "scanner/formats.h"

namespace dravik::linear_duplicates {
namespace {

using barcode_research_core::Point;
using barcode_research_core::Quad;
using json::Value;

constexpr std::array<std::string_view, 7> kSupportedFormats{"ITF",  "UPCA",   "EAN8",   "UPCE",
                                                            "EAN13", "Code39", "Code128"};
// One profile: 64 samples, a bar mask of one bit per sample.
constexpr uint64_t kProfileSamples = 64;
constexpr double kMinProfileRange = 24.0;
constexpr uint64_t kMaxDimension = uint64_t{1} << 32;
// Samples one merge may spend, and the least that still lets a fragment test start.
constexpr uint64_t kMergeBudget = 32768;
constexpr uint64_t kMinBudget = 192;
// Share of the smaller polygon at which two reads of one identity are duplicates.
constexpr double kDuplicateOverlap = 0.65;
// Fragment geometry: shortest kept axis, axis length ratio, parallelism (cosine), shift
// along the axis (share of the kept axis), and the widest gap in profile steps.
constexpr double kMinAxis = 24.0;
constexpr double kMinLengthRatio = 0.9;
constexpr double kMaxLengthRatio = 1.1;
constexpr double kMinCosine = 0.996;
constexpr double kMaxShift = 0.06;
constexpr double kMaxSteps = 384.0;
// A profile across the gap may differ from the first in at most this many samples, and
// at least a quarter of the first profile's bars and spaces (and at least 4) must persist.
constexpr int kMaxChangedSamples = 12;
constexpr int kMinPersistent = 4;

// Luma weights of bytes 0, 1, 2 over 256.
constexpr double kW0 = 77.0, kW1 = 150.0, kW2 = 29.0, kWeightSum = 256.0;

// (a + b) / 2 without overflow for huge finite values.
double mid(double a, double b) {
  constexpr double kHalfMax = std::numeric_limits<double>::max() / 2.0;
  if (std::fabs(a) > kHalfMax || std::fabs(b) > kHalfMax) return a / 2.0 + b / 2.0;
  return (a + b) / 2.0;
}

Point mid(const Point& a, const Point& b) { return Point{mid(a.x, b.x), mid(a.y, b.y)}; }

Point minus(const Point& a, const Point& b) { return Point{a.x - b.x, a.y - b.y}; }

double dot(const Point& a, const Point& b) { return a.x * b.x + a.y * b.y; }

double length(const Point& a) { return std::hypot(a.x, a.y); }

// Point on the segment from a to b at t.
Point along(const Point& a, const Point& b, double t) { return Point{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)}; }

const Value* member(const Value& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

uint64_t support_of(const Value& read) {
  const Value* v = member(read, "support");
  return v && v->is_number_unsigned() ? v->get<uint64_t>() : 0;
}

bool is_true(const Value& read, const char* key) {
  const Value* v = member(read, key);
  return v && v->is_boolean() && v->get<bool>();
}

// Equal as JSON values; a key missing in both counts as equal.
bool same_member(const Value& a, const Value& b, const char* key) {
  const Value* x = member(a, key);
  const Value* y = member(b, key);
  if (!x || !y) return !x && !y;
  return *x == *y;
}

bool same_identity(const Value& a, const Value& b) {
  return same_member(a, b, "text") && same_member(a, b, "format") && same_member(a, b, "eanAddOn") &&
         is_true(a, "gs1") == is_true(b, "gs1") &&
         is_true(a, "readerInitialization") == is_true(b, "readerInitialization");
}

// Text and format of a supported read, as one key.
std::string identity_key(const Value& read) {
  std::string key = read["format"].get<std::string>();
  key.push_back('\0');
  key += read["text"].get_ref<const std::string&>();
  return key;
}

bool finite(const Quad& q) {
  for (const Point& p : q)
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  return true;
}

// The fragment test of a kept read K and a new read R: parallel axes of about equal
// length, not shifted along the axis, with the bar pattern of K's axis persisting on
// every profile stepped across to R's. On success, the polygon spanning both.
std::optional<Quad> joined(const Quad& k, Quad r, Evidence& evidence) {
  if (!finite(k) || !finite(r)) return std::nullopt;
  const Point kl = mid(k[0], k[3]), kr = mid(k[1], k[2]);
  const Point dk = minus(kr, kl);
  const double len_k = length(dk);
  Point rl = mid(r[0], r[3]), rr = mid(r[1], r[2]);
  const Point dr = minus(rr, rl);
  const double len_r = length(dr);
  if (!(len_k >= kMinAxis)) return std::nullopt;
  const double ratio = len_r / len_k;
  if (!(ratio >= kMinLengthRatio && ratio <= kMaxLengthRatio)) return std::nullopt;
  double d = dot(dr, dk);
  if (d < 0.0) {
    r = Quad{r[2], r[3], r[0], r[1]};
    d = -d;
  }
  if (!(d / (len_r * len_k) >= kMinCosine)) return std::nullopt;
  rl = mid(r[0], r[3]);
  rr = mid(r[1], r[2]);
  const Point kc = mid(kl, kr), rc = mid(rl, rr);
  if (!(std::fabs(dot(minus(rc, kc), dk)) / len_k <= kMaxShift * len_k)) return std::nullopt;
  const double span = std::ceil(std::max(length(minus(rl, kl)), length(minus(rr, kr))));
  if (!(span >= 1.0 && span <= kMaxSteps)) return std::nullopt;
  const uint64_t steps = numeric::to_index_saturating(span);
  if ((steps + 2) * kProfileSamples > evidence.budget) return std::nullopt;

  const auto first = evidence.profile(kl, kr);
  if (!first) return std::nullopt;
  const uint64_t w0 = *first;
  const int need_dark = std::max(kMinPersistent, (std::popcount(w0) + 3) / 4);
  const int need_light = std::max(kMinPersistent, (std::popcount(~w0) + 3) / 4);
  uint64_t dark = w0, light = ~w0;
  for (uint64_t i = 1; i <= steps; ++i) {
    const double t = double(i) / double(steps);
    const auto wi = evidence.profile(along(kl, rl, t), along(kr, rr, t));
    if (!wi) return std::nullopt;
    if (std::popcount(*wi ^ w0) > kMaxChangedSamples) return std::nullopt;
    dark &= *wi;
    light &= ~*wi;
    if (std::popcount(dark) < need_dark || std::popcount(light) < need_light) return std::nullopt;
  }

  // The union: the outer pair of corners on each side of the axis.
  auto across = [&](const Point& p) { return (p.y * dk.x - p.x * dk.y) / len_k; };
  Quad u;
  if (across(mid(k[0], k[1])) < across(mid(r[0], r[1]))) {
    u[0] = k[0];
    u[1] = k[1];
  } else {
    u[0] = r[0];
    u[1] = r[1];
  }
  if (across(mid(k[2], k[3])) > across(mid(r[2], r[3]))) {
    u[2] = k[2];
    u[3] = k[3];
  } else {
    u[2] = r[2];
    u[3] = r[3];
  }
  return u;
}

Value polygon_value(const Quad& q) {
  Value polygon = Value::array();
  for (const Point& p : q) polygon.push_back(Value::array({p.x, p.y}));
  return polygon;
}

}  // namespace

std::optional<uint64_t> Evidence::profile(Point from, Point to) {
  if (budget < kProfileSamples) return std::nullopt;
  budget -= kProfileSamples;
  if (width >= kMaxDimension || height >= kMaxDimension) return std::nullopt;
  std::array<double, kProfileSamples> values;
  double lo = 0.0, hi = 0.0;
  for (uint64_t i = 0; i < kProfileSamples; ++i) {
    const double f = (double(i) + 0.5) / double(kProfileSamples);
    const double fx = std::floor(from.x + (to.x - from.x) * f + 0.5);
    const double fy = std::floor(from.y + (to.y - from.y) * f + 0.5);
    // Compared in floating point before conversion: NaN and huge values fail here.
    if (!(fy < double(height)) || !(fx < double(width)) || !(fx >= 0.0) || !(fy >= 0.0)) return std::nullopt;
    const uint64_t x = numeric::to_index_saturating(fx), y = numeric::to_index_saturating(fy);
    // The view was checked against its buffer; a record that was not keeps inside it too.
    const uint64_t offset = y * stride + x * channels;
    if (channels == 0 || offset >= length || length - offset < channels) return std::nullopt;
    const uint8_t* p = pixels + offset;
    const double v = channels == 1 ? double(p[0]) : (kW0 * p[0] + kW1 * p[1] + kW2 * p[2]) / kWeightSum;
    values[i] = v;
    if (i == 0 || v < lo) lo = v;
    if (i == 0 || v > hi) hi = v;
  }
  if (hi - lo < kMinProfileRange) return std::nullopt;
  const double middle = mid(hi, lo);
  uint64_t mask = 0;
  for (uint64_t i = 0; i < kProfileSamples; ++i)
    if (values[i] < middle) mask |= uint64_t{1} << i;
  return mask;
}

bool supported(const Value& read) {
  const Value* text = member(read, "text");
  const Value* format = member(read, "format");
  if (!text || !format || !text->is_string() || !format->is_string()) return false;
  if (text->get_ref<const std::string&>().empty()) return false;
  const std::string& f = format->get_ref<const std::string&>();
  return std::find(kSupportedFormats.begin(), kSupportedFormats.end(), f) != kSupportedFormats.end();
}

std::vector<Value> merge(std::vector<Value> reads, const Image& image) {
  // Quick exit: no supported read repeats the text and format of an earlier one.
  {
    std::unordered_set<std::string> seen;
    bool repeated = false;
    for (const Value& r : reads)
      if (supported(r) && !seen.insert(identity_key(r)).second) {
        repeated = true;
        break;
      }
    if (!repeated) return reads;
  }

  std::stable_sort(reads.begin(), reads.end(),
                   [](const Value& a, const Value& b) { return support_of(a) > support_of(b); });
  Evidence evidence{image.pixels, image.length, image.width, image.height, image.channels, image.stride,
                    kMergeBudget};
  std::vector<Value> out;
  out.reserve(reads.size());
  // The kept reads that a read can match share its text and format: index them by that key.
  std::unordered_map<std::string, std::vector<size_t>> kept_by_identity;
  for (Value& r : reads) {
    if (!supported(r) || evidence.budget < kMinBudget) {
      out.push_back(std::move(r));
      continue;
    }
    std::vector<size_t>& same = kept_by_identity[identity_key(r)];
    bool taken = false;
    for (size_t k : same) {
      Value& kept = out[k];
      if (!same_identity(kept, r)) continue;
      if (formats::overlap(kept, r).over_smaller >= kDuplicateOverlap) {
        taken = true;
        break;
      }
      if (auto u = joined(formats::quad(kept), formats::quad(r), evidence)) {
        kept["polygon"] = polygon_value(*u);
        taken = true;
        break;
      }
    }
    if (taken) continue;
    same.push_back(out.size());
    out.push_back(std::move(r));
  }
  return out;
}

void merge_primary(std::vector<barcode_research_core::frame::Barcode>& barcodes, const Image& image) {
  if (barcodes.size() < 2) return;
  std::vector<Value> reads;
  reads.reserve(barcodes.size());
  for (size_t i = 0; i < barcodes.size(); ++i) {
    std::string text;
    for (uint8_t d : barcodes[i].digits) text.push_back(char('0' + d));
    reads.push_back(Value{{"index", uint64_t(i)},
                          {"format", "EAN13"},
                          {"text", std::move(text)},
                          {"polygon", polygon_value(barcodes[i].polygon)},
                          {"support", barcodes[i].support}});
  }
  const std::vector<Value> survivors = merge(std::move(reads), image);
  std::vector<bool> taken(barcodes.size(), false);
  std::vector<barcode_research_core::frame::Barcode> kept;
  kept.reserve(survivors.size());
  for (const Value& s : survivors) {
    const Value* index = member(s, "index");
    if (!index || !index->is_number_unsigned()) continue;
    const uint64_t i = index->get<uint64_t>();
    if (i >= barcodes.size() || taken[i]) continue;
    taken[i] = true;
    kept.push_back(std::move(barcodes[i]));
    kept.back().polygon = formats::quad(s);
  }
  barcodes = std::move(kept);
}

}  // namespace dravik::linear_duplicates
