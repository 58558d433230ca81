/*
 * Combines band regions by sweeping both band lists top to bottom. RegionOp keeps one current band
 * per operand and cuts each at the other's row boundaries. Where both cover the same rows,
 * combine_spans cuts their spans the same way in x under the truth table. next_band holds each
 * result in pending_ to join it with a touching band of equal spans.
 */
#include "geometry/region.h"

#include <algorithm>
#include <utility>

#include "base/fatal.h"

namespace kestrano::geometry {

Region Region::from_rect(const Rect& rect) {
  // An empty rectangle yields no band at all, since load treats a band without rows as a bug.
  if (rect.empty())
    return Region();
  return Region({Band{{Span{rect.x0, rect.x1}}, rect.y0, rect.y1}});
}

Region Region::union_(Region a, Region b) {
  RegionOp op(std::move(a), std::move(b), kUnion);
  std::optional<Band> band = op.next_band();
  if (!band)
    return Region();
  std::vector<Band> bands;
  bands.reserve(4);
  while (band) {
    bands.push_back(std::move(*band));
    band = op.next_band();
  }
  return Region(std::move(bands));
}

std::optional<Rect> Region::bounding_box() const {
  std::optional<Rect> box;
  for (const Band& band : bands_) {
    if (band.spans.empty())
      continue;
    // The first band with spans sets y0; later bands only move y1, which takes the bands as sorted
    // in y.
    if (!box)
      box = Rect{band.spans.front().start, band.spans.back().end, band.y0, band.y1};
    for (const Span& s : band.spans) {
      box->x0 = std::min(box->x0, s.start);
      box->x1 = std::max(box->x1, s.end);
    }
    box->y1 = band.y1;
  }
  return box;
}

namespace {

// Collects output spans, merging a part that starts where the pending one ends.
class SpanSink {
 public:
  void add(Span part) {
    // Joining touching parts keeps a band's spans non-touching; for example [0,5) from the first
    // operand and [5,10) from both become [0,10).
    if (pending_ && pending_->end == part.start) {
      pending_->end = part.end;
      return;
    }
    if (pending_)
      out_.push_back(*pending_);
    pending_ = part;
  }
  std::vector<Span> finish() {
    if (pending_)
      out_.push_back(*pending_);
    return std::move(out_);
  }

 private:
  std::vector<Span> out_;
  std::optional<Span> pending_;
};

}  // namespace

// Walks both sorted lists, cutting the earlier-starting span at the other's start. For a union of
// [0,10) and [5,15): [0,5) is first-only, the equal starts give [5,10) as both, then [10,15) is
// second-only. The sink joins them into [0,15).
std::vector<Span> combine_spans(std::vector<Span> a, std::vector<Span> b, TruthTable table) {
  SpanSink sink;
  std::size_t ia = 0, ib = 0;
  std::optional<Span> ca, cb;
  auto next_a = [&] { ca = ia < a.size() ? std::optional<Span>(a[ia++]) : std::nullopt; };
  auto next_b = [&] { cb = ib < b.size() ? std::optional<Span>(b[ib++]) : std::nullopt; };
  next_a();
  next_b();
  while (ca || cb) {
    if (ca && !cb) {
      if (table.first_only)
        sink.add(*ca);
      next_a();
    } else if (cb && !ca) {
      if (table.second_only)
        sink.add(*cb);
      next_b();
    } else if (ca->start < cb->start) {
      if (cb->start >= ca->end) {
        if (table.first_only)
          sink.add(*ca);
        next_a();
      } else {
        if (table.first_only)
          sink.add(Span{ca->start, cb->start});
        // Trims the first span to start where the second does, so the next pass takes the
        // equal-start branch.
        ca->start = cb->start;
      }
    } else if (cb->start < ca->start) {
      if (ca->start >= cb->end) {
        if (table.second_only)
          sink.add(*cb);
        next_b();
      } else {
        if (table.second_only)
          sink.add(Span{cb->start, ca->start});
        cb->start = ca->start;
      }
    } else {
      std::int32_t m = std::min(ca->end, cb->end);
      if (table.both)
        sink.add(Span{ca->start, m});
      bool a_done = ca->end == m;
      bool b_done = cb->end == m;
      if (a_done)
        next_a();
      else
        ca->start = m;
      if (b_done)
        next_b();
      else
        cb->start = m;
    }
  }
  return sink.finish();
}

RegionOp::RegionOp(Region a, Region b, TruthTable table) : table_(table) {
  auto bands_a = std::move(a).into_bands();
  auto bands_b = std::move(b).into_bands();
  first_.rest.assign(std::make_move_iterator(bands_a.begin()),
                     std::make_move_iterator(bands_a.end()));
  second_.rest.assign(std::make_move_iterator(bands_b.begin()),
                      std::make_move_iterator(bands_b.end()));
  load(first_);
  load(second_);
}

void RegionOp::load(Operand& operand) {
  if (operand.rest.empty()) {
    operand.current.reset();
    return;
  }
  operand.current = std::move(operand.rest.front());
  operand.rest.pop_front();
  // Checked on every load, so each band entering the sweep has at least one row.
  if (operand.current->y0 >= operand.current->y1)
    base::fatal("Bug: region band without rows");
}

std::optional<Band> RegionOp::take_band(Operand& operand, bool keep) {
  std::optional<Band> out;
  if (keep)
    out = std::move(operand.current);
  load(operand);
  return out;
}

std::optional<Band> RegionOp::next_band() {
  for (;;) {
    Operand& a = first_;
    Operand& b = second_;
    if (!a.current && !b.current) {
      std::optional<Band> last = std::move(pending_);
      pending_.reset();
      return last;
    }
    std::optional<Band> produced;
    if (a.current && !b.current) {
      produced = take_band(a, table_.first_only);
    } else if (b.current && !a.current) {
      produced = take_band(b, table_.second_only);
    } else if (a.current->y0 < b.current->y0) {
      if (b.current->y0 >= a.current->y1) {
        produced = take_band(a, table_.first_only);
      } else {
        if (table_.first_only)
          produced = Band{a.current->spans, a.current->y0, b.current->y0};
        // The rows of a above b's first row go out as first-only with a's spans copied, since a
        // continues; a then starts at b's y0.
        a.current->y0 = b.current->y0;
      }
    } else if (b.current->y0 < a.current->y0) {
      if (a.current->y0 >= b.current->y1) {
        produced = take_band(b, table_.second_only);
      } else {
        if (table_.second_only)
          produced = Band{b.current->spans, b.current->y0, a.current->y0};
        b.current->y0 = a.current->y0;
      }
    } else {
      std::int32_t y = a.current->y0;
      // Both bands cover rows [y, m); y is saved now because share may load the next band into
      // current.
      std::int32_t m = std::min(a.current->y1, b.current->y1);
      auto share = [m](Operand& operand) {
        std::vector<Span> spans;
        // A band ending at m is used up and its spans moved; the longer band keeps rows from m and
        // lends a copy.
        if (operand.current->y1 == m) {
          spans = std::move(operand.current->spans);
          load(operand);
        } else {
          spans = operand.current->spans;
          operand.current->y0 = m;
        }
        return spans;
      };
      std::vector<Span> spans_a = share(a);
      std::vector<Span> spans_b = share(b);
      std::vector<Span> spans = combine_spans(std::move(spans_a), std::move(spans_b), table_);
      if (!spans.empty())
        produced = Band{std::move(spans), y, m};
    }
    if (!produced)
      continue;
    if (!pending_) {
      pending_ = std::move(produced);
      continue;
    }
    // Touching bands with equal spans merge; the union of [0,10)x[0,10) and [0,10)x[10,20) gives
    // one band over rows 0 to 20.
    if (produced->y0 == pending_->y1 && produced->spans == pending_->spans) {
      pending_->y1 = produced->y1;
      continue;
    }
    // A band goes out only once the next one cannot extend it; the last comes out when both
    // operands are used up.
    std::optional<Band> out = std::move(pending_);
    pending_ = std::move(produced);
    return out;
  }
}

}  // namespace kestrano::geometry
