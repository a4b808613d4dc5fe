// What a general polygon's face is checked for before GLU sees it: where its
// edges cross or run along each other, counted with a sweep whose work grows
// with the corners and what it finds, never with the pairs of edges (GLU's own
// sweep slows with the square of either, so a face past some thousands of
// them is refused, and the count must be exact up to that limit for every
// input), and loops that repeat each other, which cancel.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <queue>
#include <utility>
#include <vector>

#include "rib/geometry.hpp"

namespace trisplit::rib {

namespace {

// ------------------------------------------------------ exact arithmetic

// A 256-bit two's complement number: room for the product of three
// differences of 62-bit coordinates, and the sum of three such products.
struct Wide {
  std::uint64_t w[4];
};

// The 128-bit product of a and b, as (hi, lo), from 32-bit halves (portable:
// no 128-bit integer type, no floating point).
void multiply(std::uint64_t a, std::uint64_t b, std::uint64_t& hi, std::uint64_t& lo) {
  const std::uint64_t a0 = a & 0xffffffffu, a1 = a >> 32;
  const std::uint64_t b0 = b & 0xffffffffu, b1 = b >> 32;
  const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const std::uint64_t mid = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
  lo = (p00 & 0xffffffffu) | (mid << 32);
  hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
}

std::uint64_t magnitude(std::int64_t v) {
  return v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

Wide negate(const Wide& x) {
  Wide r;
  std::uint64_t carry = 1;
  for (int i = 0; i < 4; ++i) {
    r.w[i] = ~x.w[i] + carry;
    carry = carry != 0 && r.w[i] == 0 ? 1 : 0;
  }
  return r;
}

// a * b * c exactly; each factor is under 2^63 in magnitude.
Wide product(std::int64_t a, std::int64_t b, std::int64_t c) {
  std::uint64_t hi, lo;
  multiply(magnitude(a), magnitude(b), hi, lo);
  const std::uint64_t m = magnitude(c);
  std::uint64_t h0, l0, h1, l1;
  multiply(lo, m, h0, l0);
  multiply(hi, m, h1, l1);
  Wide r;
  r.w[0] = l0;
  r.w[1] = h0 + l1;
  r.w[2] = h1 + (r.w[1] < h0 ? 1 : 0);
  r.w[3] = 0;
  const bool negative = ((a < 0) != (b < 0)) != (c < 0);
  return negative ? negate(r) : r;
}

Wide add(const Wide& x, const Wide& y) {
  Wide r;
  std::uint64_t carry = 0;
  for (int i = 0; i < 4; ++i) {
    const std::uint64_t s = x.w[i] + y.w[i];
    const std::uint64_t c1 = s < x.w[i] ? 1 : 0;
    r.w[i] = s + carry;
    carry = c1 | (r.w[i] < s ? 1 : 0);
  }
  return r;
}

int sign(const Wide& x) {
  if (x.w[3] >> 63) return -1;
  return (x.w[0] | x.w[1] | x.w[2] | x.w[3]) != 0 ? 1 : 0;
}

// Each whole number turned into a double is off by at most 2^-53 of itself,
// so a product of three by under 4 parts in 2^53, and a sum of three such
// products by under 2^-49 of the sum of their sizes: when the sum in doubles
// is farther from 0 than that, its sign is the exact one. Otherwise the
// whole numbers decide. (A compiler fusing a product into an fma here only
// makes the estimate closer.)
constexpr double kCertain = 1.0 / (std::uint64_t{1} << 49);

// The sign of a b - c d, exactly.
int compare_products(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
  const double left = static_cast<double>(a) * static_cast<double>(b);
  const double right = static_cast<double>(c) * static_cast<double>(d);
  const double bound = kCertain * (std::fabs(left) + std::fabs(right));
  if (left - right > bound) return 1;
  if (right - left > bound) return -1;
  return sign(add(product(a, b, 1), negate(product(c, d, 1))));
}

// The sign of a b c + d e f + g h i, exactly.
int sign_of_sum(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d, std::int64_t e,
                std::int64_t f, std::int64_t g, std::int64_t h, std::int64_t i) {
  const auto real = [](std::int64_t x) { return static_cast<double>(x); };
  const double t1 = real(a) * real(b) * real(c);
  const double t2 = real(d) * real(e) * real(f);
  const double t3 = real(g) * real(h) * real(i);
  const double sum = t1 + t2 + t3;
  const double bound = kCertain * (std::fabs(t1) + std::fabs(t2) + std::fabs(t3));
  if (sum > bound) return 1;
  if (sum < -bound) return -1;
  return sign(add(add(product(a, b, c), product(d, e, f)), product(g, h, i)));
}

// ------------------------------------------------------------- the sweep

// An edge on the integer plane, from its left end a to its right end b (from
// bottom to top when upright). lo and hi are the sweep's stops at its ends.
struct Segment {
  std::int64_t ax, ay, bx, by;
  std::uint32_t lo, hi;
  std::uint32_t from = 0, to = 0;  // the loop's corners it runs between, in the loop's direction
  bool flipped = false;            // a is `to`, b is `from`
  std::int64_t dx() const { return bx - ax; }
  std::int64_t dy() const { return by - ay; }
};

// Which side of the line through s point (x, y) lies on: 1 left, -1 right.
int side(const Segment& s, std::int64_t x, std::int64_t y) {
  return compare_products(s.bx - s.ax, y - s.ay, s.by - s.ay, x - s.ax);
}

// Whether s and t cross at one point inside both: each has its ends strictly
// on both sides of the other. Touching at a corner or running along one line
// is no crossing.
bool cross(const Segment& s, const Segment& t) {
  if (s.bx < t.ax || t.bx < s.ax) return false;
  const int s1 = side(s, t.ax, t.ay), s2 = side(s, t.bx, t.by);
  if (s1 * s2 >= 0) return false;
  const int s3 = side(t, s.ax, s.ay), s4 = side(t, s.bx, s.by);
  return s3 * s4 < 0;
}

// The sign of y_s(x) - y, s not upright and spanning x.
int compare_at(const Segment& s, std::int64_t x, std::int64_t y) {
  // y_s(x) = ay + dy (x - ax) / dx with dx > 0.
  return compare_products(s.dy(), x - s.ax, y - s.ay, s.dx());
}

// The sign of y_s(x) - y_t(x), both spanning x and not upright.
int compare_at(const Segment& s, const Segment& t, std::int64_t x) {
  if (t.ax == x) return compare_at(s, x, t.ay);
  if (t.bx == x) return compare_at(s, x, t.by);
  if (s.ax == x) return -compare_at(t, x, s.ay);
  if (s.bx == x) return -compare_at(t, x, s.by);
  // (ay_s - ay_t) dx_s dx_t + dy_s (x - ax_s) dx_t - dy_t (x - ax_t) dx_s
  return sign_of_sum(s.ay - t.ay, s.dx(), t.dx(), s.dy(), x - s.ax, t.dx(), -t.dy(), x - t.ax,
                     s.dx());
}

// The sweep stops at each distinct x of an end, and looks at the order of the
// edges just before (stop 2 j) and just after (stop 2 j + 1) the j-th x. Two
// edges meeting there are ordered as they lie just beside it (by slope), and
// two along one line by number: every order is strict, and two edges change
// places between one stop and the next exactly when they cross there or in
// between.
class Sweep {
 public:
  Sweep(std::vector<Segment> segments, std::vector<std::int64_t> xs, std::uint64_t stop,
        bool overlaps)
      : seg_(std::move(segments)), xs_(std::move(xs)), stop_(stop), count_overlaps_(overlaps) {
    const std::size_t n = seg_.size();
    node_.assign(n, Node{});
    node_of_.resize(n);
    seg_of_.resize(n);
    prev_.assign(n, kNone);
    next_.assign(n, kNone);
    in_.assign(n, 0);
  }

  // Keeps each crossing found, as the two edges' numbers.
  void keep_crossings(std::vector<std::pair<std::uint32_t, std::uint32_t>>* pairs) {
    pairs_ = pairs;
  }
  // Stops the sweep at the first end of an edge that lies on another edge
  // (touching it, or where edges meet at a corner of a third): touched().
  void stop_at_touches() { check_touches_ = true; }
  bool touched() const { return touched_; }
  const std::vector<Segment>& segments() const { return seg_; }

  // False once the crossings and overlaps found pass the stop, or at a touch.
  bool run();
  std::uint64_t crossings() const { return found_; }
  std::uint64_t overlaps() const { return overlaps_; }

 private:
  static constexpr std::uint32_t kNone = 0xffffffffu;

  // The active edges in their order, as a treap (by position, not by key:
  // its shape never depends on a comparison) beside a linked list.
  struct Node {
    std::uint32_t left = kNone, right = kNone, parent = kNone, size = 1;
    std::uint32_t priority = 0;
  };

  struct Event {
    std::uint64_t stop;
    std::uint32_t a, b;  // adjacent, a before b
    bool operator>(const Event& e) const { return stop > e.stop; }
  };

  // Whether s comes before t at `stop`, both active there.
  bool before(std::uint32_t s, std::uint32_t t, std::uint64_t stop) const {
    const Segment& p = seg_[s];
    const Segment& q = seg_[t];
    const std::int64_t x = xs_[stop / 2];
    const int c = compare_at(p, q, x);
    if (c != 0) return c < 0;
    const int slope = compare_products(p.dy(), q.dx(), q.dy(), p.dx());
    if (slope != 0) return stop % 2 == 0 ? slope > 0 : slope < 0;
    return s < t;
  }

  std::uint32_t size(std::uint32_t t) const { return t == kNone ? 0 : node_[t].size; }
  void update(std::uint32_t t) {
    Node& n = node_[t];
    n.size = 1 + size(n.left) + size(n.right);
    if (n.left != kNone) node_[n.left].parent = t;
    if (n.right != kNone) node_[n.right].parent = t;
  }
  std::uint32_t merge(std::uint32_t a, std::uint32_t b);
  void split(std::uint32_t t, std::uint32_t k, std::uint32_t& a, std::uint32_t& b);
  std::uint32_t rank(std::uint32_t t) const;

  bool insert(std::uint32_t s, std::uint64_t stop);
  bool over() const { return found_ + overlaps_ > stop_; }
  // Counts the pairs of upright edges at one x that share more than a point.
  bool upright_overlaps(std::size_t from, std::size_t to);
  void erase(std::uint32_t s);
  // Looks ahead from `from` for the stop where adjacent a and b change places.
  void schedule(std::uint32_t a, std::uint32_t b, std::uint64_t from);
  // Swaps the adjacent pairs due by `stop`; false once the count passes stop_.
  bool swaps(std::uint64_t stop);
  // Counts the active edges that upright edge s crosses.
  bool upright(std::uint32_t s);
  // Whether (x, y), at a stop's x, lies on an active edge (one that spans
  // that x strictly): their heights there never decrease along the order.
  bool on_active_edge(std::int64_t x, std::int64_t y) const;
  // Whether an end of the edges that end or start at stop j lies on an
  // active edge or inside an upright edge at that x.
  bool touches(std::uint32_t j, const std::vector<std::uint32_t>& ends, std::size_t ends_from,
               std::size_t ends_to, std::size_t starts_from, std::size_t starts_to);

  std::vector<Segment> seg_;
  std::vector<std::int64_t> xs_;
  std::uint64_t stop_;
  std::vector<Node> node_;
  std::vector<std::uint32_t> node_of_, seg_of_;  // edge <-> treap node
  std::vector<std::uint32_t> prev_, next_;
  std::vector<char> in_;
  std::uint32_t root_ = kNone;
  std::uint32_t first_ = kNone;            // the lowest active edge
  std::vector<std::uint32_t> neighbours_;  // of the edges just ended
  std::vector<std::uint32_t> starts_;      // edges by the stop where they start
  std::uint32_t random_ = 0x9e3779b9u;
  std::priority_queue<Event, std::vector<Event>, std::greater<Event>> events_;
  std::vector<std::uint32_t> upright_;
  std::priority_queue<std::int64_t, std::vector<std::int64_t>, std::greater<std::int64_t>> tops_;
  bool count_overlaps_;
  std::uint64_t found_ = 0;
  std::uint64_t overlaps_ = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>>* pairs_ = nullptr;
  bool check_touches_ = false;
  bool touched_ = false;
  std::vector<std::uint32_t> uprights_here_;
};

std::uint32_t Sweep::merge(std::uint32_t a, std::uint32_t b) {
  if (a == kNone) return b;
  if (b == kNone) return a;
  if (node_[a].priority > node_[b].priority) {
    node_[a].right = merge(node_[a].right, b);
    update(a);
    return a;
  }
  node_[b].left = merge(a, node_[b].left);
  update(b);
  return b;
}

// The first k nodes go to a, the others to b.
void Sweep::split(std::uint32_t t, std::uint32_t k, std::uint32_t& a, std::uint32_t& b) {
  if (t == kNone) {
    a = b = kNone;
    return;
  }
  const std::uint32_t left = size(node_[t].left);
  if (k <= left) {
    std::uint32_t l;
    split(node_[t].left, k, a, l);
    node_[t].left = l;
    update(t);
    b = t;
  } else {
    std::uint32_t r;
    split(node_[t].right, k - left - 1, r, b);
    node_[t].right = r;
    update(t);
    a = t;
  }
  if (a != kNone) node_[a].parent = kNone;
  if (b != kNone) node_[b].parent = kNone;
}

std::uint32_t Sweep::rank(std::uint32_t t) const {
  std::uint32_t r = size(node_[t].left);
  for (std::uint32_t p = node_[t].parent; p != kNone; t = p, p = node_[p].parent) {
    if (node_[p].right == t) r += size(node_[p].left) + 1;
  }
  return r;
}

bool Sweep::insert(std::uint32_t s, std::uint64_t stop) {
  // How many active edges come before s, and the last of them.
  std::uint32_t k = 0;
  std::uint32_t last = kNone;
  for (std::uint32_t t = root_; t != kNone;) {
    if (before(seg_of_[t], s, stop)) {
      k += size(node_[t].left) + 1;
      last = seg_of_[t];
      t = node_[t].right;
    } else {
      t = node_[t].left;
    }
  }
  const std::uint32_t n = s;  // edge s gets node s; swaps exchange them later
  random_ ^= random_ << 13;
  random_ ^= random_ >> 17;
  random_ ^= random_ << 5;
  node_[n] = Node{};
  node_[n].priority = random_;
  node_of_[s] = n;
  seg_of_[n] = s;
  std::uint32_t a, b;
  split(root_, k, a, b);
  root_ = merge(merge(a, n), b);
  node_[root_].parent = kNone;
  const std::uint32_t after = last == kNone ? first_ : next_[last];
  prev_[s] = last;
  next_[s] = after;
  if (last != kNone)
    next_[last] = s;
  else
    first_ = s;
  if (after != kNone) prev_[after] = s;
  in_[s] = 1;
  if (last != kNone) schedule(last, s, stop);
  if (after != kNone) schedule(s, after, stop);
  if (count_overlaps_) {
    // Edges along one line that are both active here share a stretch; they
    // sit together in the order, next to the one just added.
    const Segment& e = seg_[s];
    const auto along = [&](std::uint32_t t) {
      return t != kNone && side(seg_[t], e.ax, e.ay) == 0 && side(seg_[t], e.bx, e.by) == 0;
    };
    for (std::uint32_t t = prev_[s]; along(t); t = prev_[t]) {
      ++overlaps_;
      if (over()) return false;
    }
    for (std::uint32_t t = next_[s]; along(t); t = next_[t]) {
      ++overlaps_;
      if (over()) return false;
    }
  }
  return true;
}

bool Sweep::upright_overlaps(std::size_t from, std::size_t to) {
  upright_.assign(starts_.begin() + static_cast<std::ptrdiff_t>(from),
                  starts_.begin() + static_cast<std::ptrdiff_t>(to));
  upright_.erase(std::remove_if(upright_.begin(), upright_.end(),
                                [this](std::uint32_t s) { return seg_[s].lo != seg_[s].hi; }),
                 upright_.end());
  std::sort(upright_.begin(), upright_.end(),
            [this](std::uint32_t a, std::uint32_t b) { return seg_[a].ay < seg_[b].ay; });
  // Bottom to top: each edge overlaps the earlier ones whose tops are above
  // its bottom.
  while (!tops_.empty()) tops_.pop();
  for (const std::uint32_t s : upright_) {
    while (!tops_.empty() && tops_.top() <= seg_[s].ay) tops_.pop();
    // Up to one past the stop, like every other count here.
    const std::uint64_t room = stop_ - found_ - overlaps_;
    overlaps_ += tops_.size() > room ? room + 1 : tops_.size();
    if (over()) return false;
    tops_.push(seg_[s].by);
  }
  return true;
}

void Sweep::erase(std::uint32_t s) {
  const std::uint32_t n = node_of_[s];
  std::uint32_t a, m, b;
  split(root_, rank(n), a, m);
  split(m, 1, m, b);
  root_ = merge(a, b);
  if (root_ != kNone) node_[root_].parent = kNone;
  const std::uint32_t p = prev_[s], q = next_[s];
  if (p != kNone)
    next_[p] = q;
  else
    first_ = q;
  if (q != kNone) prev_[q] = p;
  in_[s] = 0;
}

void Sweep::schedule(std::uint32_t a, std::uint32_t b, std::uint64_t from) {
  const Segment& s = seg_[a];
  const Segment& t = seg_[b];
  // Edges that never cross never change places: most neighbours stop here.
  if (!cross(s, t)) return;
  std::uint64_t lo = std::max<std::uint64_t>(from, 2 * std::uint64_t{std::max(s.lo, t.lo)} + 1);
  std::uint64_t hi = 2 * std::uint64_t{std::min(s.hi, t.hi)};
  if (lo > hi || !before(b, a, hi)) return;  // they crossed already
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    if (before(b, a, mid))
      hi = mid;
    else
      lo = mid + 1;
  }
  events_.push({lo, a, b});
}

bool Sweep::swaps(std::uint64_t stop) {
  while (!events_.empty() && events_.top().stop <= stop) {
    const Event e = events_.top();
    events_.pop();
    if (!in_[e.a] || !in_[e.b] || next_[e.a] != e.b) continue;  // no longer neighbours
    ++found_;
    if (over()) return false;
    const std::uint32_t a = e.a, b = e.b;
    if (pairs_ != nullptr) pairs_->emplace_back(a, b);
    const std::uint32_t p = prev_[a], q = next_[b];
    // ... p a b q ... becomes ... p b a q ...
    if (p != kNone)
      next_[p] = b;
    else
      first_ = b;
    if (q != kNone) prev_[q] = a;
    prev_[b] = p;
    next_[b] = a;
    prev_[a] = b;
    next_[a] = q;
    const std::uint32_t na = node_of_[a], nb = node_of_[b];
    seg_of_[na] = b;
    seg_of_[nb] = a;
    node_of_[a] = nb;
    node_of_[b] = na;
    if (p != kNone) schedule(p, b, e.stop);
    if (q != kNone) schedule(a, q, e.stop);
  }
  return true;
}

bool Sweep::upright(std::uint32_t si) {
  // The first active edge above the lower end, then up to the upper end:
  // every one passed is a crossing (the edges ending here are gone, the
  // ones starting here not yet in).
  const Segment& s = seg_[si];
  std::uint32_t k = kNone;
  for (std::uint32_t t = root_; t != kNone;) {
    if (compare_at(seg_[seg_of_[t]], s.ax, s.ay) > 0) {
      k = seg_of_[t];
      t = node_[t].left;
    } else {
      t = node_[t].right;
    }
  }
  for (; k != kNone && compare_at(seg_[k], s.ax, s.by) < 0; k = next_[k]) {
    ++found_;
    if (over()) return false;
    if (pairs_ != nullptr) pairs_->emplace_back(si, k);
  }
  return true;
}

bool Sweep::on_active_edge(std::int64_t x, std::int64_t y) const {
  for (std::uint32_t t = root_; t != kNone;) {
    const int c = compare_at(seg_[seg_of_[t]], x, y);
    if (c == 0) return true;
    t = c > 0 ? node_[t].left : node_[t].right;
  }
  return false;
}

bool Sweep::touches(std::uint32_t j, const std::vector<std::uint32_t>& ends, std::size_t ends_from,
                    std::size_t ends_to, std::size_t starts_from, std::size_t starts_to) {
  // Upright edges here, bottom to top; edges along one line were refused
  // already, so they do not overlap.
  uprights_here_.clear();
  for (std::size_t i = starts_from; i < starts_to; ++i) {
    const std::uint32_t s = starts_[i];
    if (seg_[s].lo == seg_[s].hi) uprights_here_.push_back(s);
  }
  std::sort(uprights_here_.begin(), uprights_here_.end(),
            [this](std::uint32_t a, std::uint32_t b) { return seg_[a].ay < seg_[b].ay; });
  const std::int64_t x = xs_[j];
  const auto on = [&](std::int64_t y) {
    if (on_active_edge(x, y)) return true;
    // The last upright edge starting below y, if it reaches past it.
    auto up = std::partition_point(uprights_here_.begin(), uprights_here_.end(),
                                   [&](std::uint32_t s) { return seg_[s].ay < y; });
    return up != uprights_here_.begin() && seg_[*(up - 1)].by > y;
  };
  for (std::size_t i = ends_from; i < ends_to; ++i) {
    if (on(seg_[ends[i]].by)) return true;
  }
  for (std::size_t i = starts_from; i < starts_to; ++i) {
    const Segment& s = seg_[starts_[i]];
    if (on(s.ay) || (s.lo == s.hi && on(s.by))) return true;
  }
  return false;
}

bool Sweep::run() {
  const std::uint32_t n = static_cast<std::uint32_t>(seg_.size());
  // Edges by the stop where they start, and by the one where they end.
  std::vector<std::uint32_t>& starts = starts_;
  starts.resize(n);
  std::vector<std::uint32_t> ends;
  for (std::uint32_t i = 0; i < n; ++i) starts[i] = i;
  std::sort(starts.begin(), starts.end(),
            [this](std::uint32_t a, std::uint32_t b) { return seg_[a].lo < seg_[b].lo; });
  for (std::uint32_t i = 0; i < n; ++i) {
    if (seg_[i].lo != seg_[i].hi) ends.push_back(i);
  }
  std::sort(ends.begin(), ends.end(),
            [this](std::uint32_t a, std::uint32_t b) { return seg_[a].hi < seg_[b].hi; });
  std::size_t next_start = 0, next_end = 0;
  for (std::uint32_t j = 0; j < xs_.size(); ++j) {
    if (!swaps(2 * std::uint64_t{j})) return false;
    neighbours_.clear();
    const std::size_t ended = next_end;
    for (; next_end < ends.size() && seg_[ends[next_end]].hi == j; ++next_end) {
      const std::uint32_t s = ends[next_end];
      if (prev_[s] != kNone) neighbours_.push_back(prev_[s]);
      erase(s);
    }
    for (const std::uint32_t p : neighbours_) {
      if (in_[p] && next_[p] != kNone) schedule(p, next_[p], 2 * std::uint64_t{j} + 1);
    }
    const std::size_t from = next_start;
    while (next_start < n && seg_[starts[next_start]].lo == j) ++next_start;
    if (check_touches_ && touches(j, ends, ended, next_end, from, next_start)) {
      touched_ = true;
      return false;
    }
    for (std::size_t i = from; i < next_start; ++i) {
      const std::uint32_t s = starts[i];
      if (seg_[s].lo == seg_[s].hi && !upright(s)) return false;
    }
    if (count_overlaps_ && !upright_overlaps(from, next_start)) return false;
    if (!swaps(2 * std::uint64_t{j} + 1)) return false;
    for (std::size_t i = from; i < next_start; ++i) {
      const std::uint32_t s = starts[i];
      if (seg_[s].lo != seg_[s].hi && !insert(s, 2 * std::uint64_t{j} + 1)) return false;
    }
  }
  return true;
}

}  // namespace

namespace {

// A face seen on its plane, on whole numbers.
struct Flat {
  std::size_t u = 0, v = 0;  // the axes across the plane
  int shift = 0;             // whole numbers are coordinates times 2^shift
  std::vector<Segment> segments;
  std::vector<std::int64_t> xs;  // the distinct x of their ends, in order
};

// Finds the plane to look on and makes the edges of `loops` whole-number
// segments on it, their stops set. Edges of no length are left out; with
// `short_loops` false, so are loops of fewer than 3 corners. False when
// there is nothing to look at: a coordinate that is not finite, fewer than
// `least` corners, or all of them at one point (or, unless `along_a_line`,
// on one line).
bool flatten(const double* xyz, const std::vector<std::size_t>& loops, std::size_t least,
             bool along_a_line, bool short_loops, Flat& out) {
  // The plane to look on, found as GLU finds it (a self-crossing outline's
  // signed area may add up to nothing): the two points farthest apart along
  // one axis, and the point farthest from the line through them.
  std::size_t count = 0;
  for (const std::size_t n : loops) count += n;
  if (count < least) return false;
  std::size_t widest = 0;
  std::size_t low[3] = {0, 0, 0}, high[3] = {0, 0, 0};
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t k = 0; k < 3; ++k) {
      if (!std::isfinite(xyz[3 * i + k])) return false;  // the tessellator refuses it
      if (xyz[3 * i + k] < xyz[3 * low[k] + k]) low[k] = i;
      if (xyz[3 * i + k] > xyz[3 * high[k] + k]) high[k] = i;
    }
  }
  for (std::size_t k = 1; k < 3; ++k) {
    if (xyz[3 * high[k] + k] - xyz[3 * low[k] + k] >
        xyz[3 * high[widest] + widest] - xyz[3 * low[widest] + widest])
      widest = k;
  }
  const double* p0 = xyz + 3 * low[widest];
  const double* p1 = xyz + 3 * high[widest];
  const double d[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
  double normal[3] = {0, 0, 0};
  double largest = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double e[3] = {xyz[3 * i] - p0[0], xyz[3 * i + 1] - p0[1], xyz[3 * i + 2] - p0[2]};
    const double c[3] = {d[1] * e[2] - d[2] * e[1], d[2] * e[0] - d[0] * e[2],
                         d[0] * e[1] - d[1] * e[0]};
    const double size = c[0] * c[0] + c[1] * c[1] + c[2] * c[2];
    if (size > largest) {
      largest = size;
      normal[0] = c[0];
      normal[1] = c[1];
      normal[2] = c[2];
    }
  }
  int axis = 2;
  if (!(largest > 0)) {
    // All on one line: nothing crosses, but edges may run along each other,
    // seen across the axis the line spans least.
    if (!along_a_line) return false;
    for (int k = 0; k < 2; ++k) {
      const auto ku = static_cast<std::size_t>(k);
      const auto au = static_cast<std::size_t>(axis);
      if (xyz[3 * high[k] + ku] - xyz[3 * low[k] + ku] <
          xyz[3 * high[axis] + au] - xyz[3 * low[axis] + au])
        axis = k;
    }
  } else if (std::fabs(normal[0]) >= std::fabs(normal[1]) &&
             std::fabs(normal[0]) >= std::fabs(normal[2])) {
    axis = 0;
  } else if (std::fabs(normal[1]) >= std::fabs(normal[2])) {
    axis = 1;
  }
  const auto u = static_cast<std::size_t>((axis + 1) % 3);
  const auto v = static_cast<std::size_t>((axis + 2) % 3);

  // Whole numbers for exact arithmetic: each coordinate times the power of
  // two that brings the largest under 2^62, rounded. That is exact for every
  // coordinate within 2^-8 of the largest in size; smaller ones move by at
  // most 2^-62 of it.
  double biggest = 0;
  for (std::size_t i = 0; i < count; ++i) {
    biggest = std::max({biggest, std::fabs(xyz[3 * i + u]), std::fabs(xyz[3 * i + v])});
  }
  if (!(biggest > 0)) return false;
  const int shift = 61 - std::ilogb(biggest);
  const auto whole = [shift](double c) {
    return static_cast<std::int64_t>(std::llround(std::ldexp(c, shift)));
  };

  out.u = u;
  out.v = v;
  out.shift = shift;
  std::vector<Segment>& segments = out.segments;
  segments.clear();
  segments.reserve(count);
  std::vector<std::int64_t>& xs = out.xs;
  xs.clear();
  xs.reserve(2 * count);
  std::size_t first = 0;
  for (const std::size_t n : loops) {
    for (std::size_t i = 0; i < n && (short_loops || n >= 3); ++i) {
      const std::size_t ia = first + i, ib = first + (i + 1) % n;
      const double* a = xyz + 3 * ia;
      const double* b = xyz + 3 * ib;
      Segment s{whole(a[u]), whole(a[v]), whole(b[u]), whole(b[v]), 0, 0};
      s.from = static_cast<std::uint32_t>(ia);
      s.to = static_cast<std::uint32_t>(ib);
      if (s.ax == s.bx && s.ay == s.by) continue;
      if (s.ax > s.bx || (s.ax == s.bx && s.ay > s.by)) {
        std::swap(s.ax, s.bx);
        std::swap(s.ay, s.by);
        s.flipped = true;
      }
      segments.push_back(s);
      xs.push_back(s.ax);
      xs.push_back(s.bx);
    }
    first += n;
  }
  if (segments.size() >= 0xffffffffu || count >= 0xffffffffu) return false;
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  for (Segment& seg : segments) {
    seg.lo =
        static_cast<std::uint32_t>(std::lower_bound(xs.begin(), xs.end(), seg.ax) - xs.begin());
    seg.hi =
        static_cast<std::uint32_t>(std::lower_bound(xs.begin(), xs.end(), seg.bx) - xs.begin());
  }
  return true;
}

Tangles count(const double* xyz, const std::vector<std::size_t>& loops, std::uint64_t stop,
              bool overlaps) {
  Flat flat;
  if (!flatten(xyz, loops, overlaps ? 2 : 3, overlaps, true, flat)) return {};
  Sweep sweep(std::move(flat.segments), std::move(flat.xs), stop, overlaps);
  sweep.run();
  return {sweep.crossings(), sweep.overlaps()};
}

}  // namespace

std::uint64_t count_crossings(const double* xyz, const std::vector<std::size_t>& loops,
                              std::uint64_t stop) {
  return count(xyz, loops, stop, false).crossings;
}

Tangles count_tangles(const double* xyz, const std::vector<std::size_t>& loops,
                      std::uint64_t stop) {
  return count(xyz, loops, stop, true);
}

namespace {

// ------------------------------------------------- cutting at the crossings

// Where two edges cross: their numbers, and how far along each (from its
// `from` corner) the crossing lies, with a bound on the error of each.
struct Crossing {
  std::uint32_t e, f;
  double along_e, along_f, error_e, error_f;
  double x, y;  // on the plane, in the whole numbers' scale
};

// A crossing's place along one edge.
struct Stop {
  double along, error;
  std::uint32_t crossing;
};

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
constexpr std::uint64_t kMostCrossingsCut = std::uint64_t{1} << 20;

// Where e and f cross, in doubles from their whole-number ends (exact as
// doubles); false when the error bound is too large to order crossings by.
bool locate(const std::vector<std::int64_t>& cx, const std::vector<std::int64_t>& cy,
            const Segment& e, const Segment& f, Crossing& out) {
  const auto d = [](std::int64_t v) { return static_cast<double>(v); };
  const double px = d(cx[e.from]), py = d(cy[e.from]);
  const double dex = d(cx[e.to]) - px, dey = d(cy[e.to]) - py;
  const double dfx = d(cx[f.to]) - d(cx[f.from]), dfy = d(cy[f.to]) - d(cy[f.from]);
  const double wx = d(cx[f.from]) - px, wy = d(cy[f.from]) - py;
  const double den = dex * dfy - dey * dfx;
  const double ne = wx * dfy - wy * dfx;
  const double nf = wx * dey - wy * dex;
  if (!(std::fabs(den) > 0)) return false;
  const double size_den = std::fabs(dex * dfy) + std::fabs(dey * dfx);
  const double size_e = std::fabs(wx * dfy) + std::fabs(wy * dfx);
  const double size_f = std::fabs(wx * dey) + std::fabs(wy * dex);
  out.along_e = ne / den;
  out.along_f = nf / den;
  // Each difference, product and sum rounds by at most one unit in the last
  // place: eight of them bound every term.
  out.error_e =
      8 * kEpsilon * (size_e + std::fabs(out.along_e) * size_den) / std::fabs(den) + 2 * kEpsilon;
  out.error_f =
      8 * kEpsilon * (size_f + std::fabs(out.along_f) * size_den) / std::fabs(den) + 2 * kEpsilon;
  if (!(out.error_e < 1e-6 && out.error_f < 1e-6)) return false;
  out.x = px + out.along_e * dex;
  out.y = py + out.along_e * dey;
  return true;
}

}  // namespace

// The face is cut on the arrangement of its edges: every edge split where
// others cross it, each piece bounding two regions, and the regions an odd
// number of edges away from the outside are the face (the odd winding rule:
// crossing any edge changes the winding by one). Those regions are convex
// here (checked; otherwise GLU cuts the face), and each is a fan. Exact
// arithmetic decides which edges cross and which touch; the order of the
// crossings along an edge is taken from doubles only where their error
// bounds keep apart.
bool cut_at_crossings(const double* xyz, std::size_t count, const std::vector<std::size_t>& loops,
                      std::vector<std::uint32_t>& triangles, std::vector<double>& extra) {
  triangles.clear();
  extra.clear();
  Flat flat;
  if (!flatten(xyz, loops, 3, false, false, flat)) return false;
  const std::size_t nseg = flat.segments.size();
  if (nseg < 3 || count >= std::numeric_limits<std::uint32_t>::max() / 2) return false;
  // Small faces are looked at pair by pair first: most cross nowhere.
  if (nseg <= 32) {
    bool any = false;
    for (std::size_t i = 0; i < nseg && !any; ++i) {
      for (std::size_t j = i + 1; j < nseg && !any; ++j) {
        any = cross(flat.segments[i], flat.segments[j]);
      }
    }
    if (!any) return false;
  }

  // Each corner's whole numbers, and one edge out of it and one into it.
  std::vector<std::int64_t> cx(count), cy(count);
  std::vector<std::uint32_t> out_of(count, 0xffffffffu), into(count, 0xffffffffu);
  for (std::uint32_t k = 0; k < nseg; ++k) {
    const Segment& g = flat.segments[k];
    cx[g.from] = g.flipped ? g.bx : g.ax;
    cy[g.from] = g.flipped ? g.by : g.ay;
    if (out_of[g.from] != 0xffffffffu || into[g.to] != 0xffffffffu) return false;
    out_of[g.from] = k;
    into[g.to] = k;
  }
  // Two corners at one point: not cut here.
  std::vector<std::pair<std::int64_t, std::int64_t>> at;
  at.reserve(nseg);
  for (std::uint32_t k = 0; k < nseg; ++k) {
    const std::uint32_t c = flat.segments[k].from;
    if (into[c] == 0xffffffffu) return false;
    at.emplace_back(cx[c], cy[c]);
  }
  std::sort(at.begin(), at.end());
  if (std::adjacent_find(at.begin(), at.end()) != at.end()) return false;

  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  Sweep sweep(flat.segments, std::move(flat.xs), kMostCrossingsCut, true);
  sweep.keep_crossings(&pairs);
  sweep.stop_at_touches();
  if (!sweep.run() || sweep.overlaps() != 0 || pairs.empty()) return false;
  const std::vector<Segment>& seg = sweep.segments();
  const std::size_t ncross = pairs.size();
  if (count + ncross >= std::numeric_limits<std::uint32_t>::max()) return false;

  // The crossings, and their order along each edge.
  std::vector<Crossing> crossings(ncross);
  std::vector<std::size_t> first(nseg + 1, 0);
  for (std::size_t k = 0; k < ncross; ++k) {
    Crossing& c = crossings[k];
    c.e = pairs[k].first;
    c.f = pairs[k].second;
    if (!locate(cx, cy, seg[c.e], seg[c.f], c)) return false;
    ++first[c.e + 1];
    ++first[c.f + 1];
  }
  for (std::size_t k = 0; k < nseg; ++k) first[k + 1] += first[k];
  std::vector<Stop> stops(2 * ncross);
  {
    std::vector<std::size_t> fill(first.begin(), first.end() - 1);
    for (std::uint32_t k = 0; k < ncross; ++k) {
      const Crossing& c = crossings[k];
      stops[fill[c.e]++] = {c.along_e, c.error_e, k};
      stops[fill[c.f]++] = {c.along_f, c.error_f, k};
    }
  }
  // Where each crossing stands in each of its edges' orders.
  std::vector<std::uint32_t> place_e(ncross), place_f(ncross);
  for (std::size_t k = 0; k < nseg; ++k) {
    const auto b = stops.begin() + static_cast<std::ptrdiff_t>(first[k]);
    const auto e = stops.begin() + static_cast<std::ptrdiff_t>(first[k + 1]);
    std::sort(b, e, [](const Stop& p, const Stop& q) { return p.along < q.along; });
    double last = 0;  // the edge's start, exact
    for (auto it = b; it != e; ++it) {
      if (!(it->along - it->error > last)) return false;
      last = it->along + it->error;
      const auto place = static_cast<std::uint32_t>(it - b);
      if (crossings[it->crossing].e == k) {
        place_e[it->crossing] = place;
      } else {
        place_f[it->crossing] = place;
      }
    }
    if (!(last < 1)) return false;
  }

  // Pieces: edge k's crossings split it into first[k+1] - first[k] + 1,
  // numbered from first[k] + k. Half-edge 2p runs along piece p in its
  // edge's direction, 2p + 1 back. Vertices: corners by their number,
  // crossing k as count + k. Each vertex's half-edges going out, counter-
  // clockwise: a corner's two, from slot 2 c; a crossing's four, from slot
  // 2 count + 4 k.
  const std::size_t npieces = first[nseg] + nseg;
  const std::size_t nhalf = 2 * npieces;
  std::vector<std::uint32_t> to(nhalf), pos(nhalf);
  std::vector<std::uint32_t> around(2 * count + 4 * ncross);
  const auto vertex_at = [&](std::size_t k, std::size_t i) -> std::uint32_t {
    // Vertex i along edge k: its start, its crossings, its end.
    const std::size_t m = first[k + 1] - first[k];
    if (i == 0) return seg[k].from;
    if (i == m + 1) return seg[k].to;
    return static_cast<std::uint32_t>(count + stops[first[k] + i - 1].crossing);
  };
  for (std::size_t k = 0; k < nseg; ++k) {
    const std::size_t m = first[k + 1] - first[k];
    for (std::size_t i = 0; i <= m; ++i) {
      const std::size_t piece = first[k] + k + i;
      to[2 * piece] = vertex_at(k, i + 1);
      to[2 * piece + 1] = vertex_at(k, i);
    }
  }
  const auto set = [&](std::size_t slot0, std::uint32_t index, std::size_t half) {
    around[slot0 + index] = static_cast<std::uint32_t>(half);
    pos[half] = index;
  };
  for (std::size_t k = 0; k < nseg; ++k) {
    const std::size_t m = first[k + 1] - first[k];
    set(2 * std::size_t{seg[k].from}, 0, 2 * (first[k] + k));        // out along k
    set(2 * std::size_t{seg[k].to}, 1, 2 * (first[k] + k + m) + 1);  // back along k
  }
  for (std::size_t k = 0; k < ncross; ++k) {
    const Crossing& c = crossings[k];
    const Segment& e = seg[c.e];
    const Segment& f = seg[c.f];
    const std::size_t pe = first[c.e] + c.e + place_e[k];  // the piece of e ending here
    const std::size_t pf = first[c.f] + c.f + place_f[k];
    // Which way f turns from e decides the order around the crossing.
    const int turn = compare_products(cx[e.to] - cx[e.from], cy[f.to] - cy[f.from],
                                      cy[e.to] - cy[e.from], cx[f.to] - cx[f.from]);
    const std::size_t slot0 = 2 * count + 4 * k;
    set(slot0, 0, 2 * (pe + 1));  // along e
    set(slot0, turn > 0 ? 1 : 3, 2 * (pf + 1));
    set(slot0, 2, 2 * pe + 1);  // back along e
    set(slot0, turn > 0 ? 3 : 1, 2 * pf + 1);
  }
  // The half-edge after each, round its region: out of its end, the one
  // just clockwise of the way back.
  std::vector<std::uint32_t> after(nhalf);
  for (std::size_t h = 0; h < nhalf; ++h) {
    const std::uint32_t v = to[h];
    const std::uint32_t back = pos[h ^ 1];
    after[h] = v < count ? around[2 * std::size_t{v} + (back ^ 1)]
                         : around[2 * count + 4 * (v - count) + ((back + 3) & 3)];
  }
  const auto next = [&](std::size_t h) -> std::size_t { return after[h]; };
  std::vector<double> vx(count + ncross), vy(count + ncross);
  for (std::size_t c = 0; c < count; ++c) {
    vx[c] = static_cast<double>(cx[c]);
    vy[c] = static_cast<double>(cy[c]);
  }
  for (std::size_t k = 0; k < ncross; ++k) {
    vx[count + k] = crossings[k].x;
    vy[count + k] = crossings[k].y;
  }
  const auto px = [&](std::uint32_t v) { return vx[v]; };
  const auto py = [&](std::uint32_t v) { return vy[v]; };

  // The regions, each on the left of its half-edges: bounded ones counter-
  // clockwise, the outside clockwise.
  std::vector<std::uint32_t> region(nhalf, 0xffffffffu);
  std::vector<std::size_t> region_start;
  std::vector<double> region_area;
  for (std::size_t h = 0; h < nhalf; ++h) {
    if (region[h] != 0xffffffffu) continue;
    const auto r = static_cast<std::uint32_t>(region_start.size());
    const double ox = px(to[h ^ 1]), oy = py(to[h ^ 1]);
    double twice = 0;
    std::size_t steps = 0;
    for (std::size_t g = h; region[g] == 0xffffffffu; g = next(g)) {
      if (++steps > nhalf) return false;
      region[g] = r;
      const double ax = px(to[g ^ 1]) - ox, ay = py(to[g ^ 1]) - oy;
      const double bx = px(to[g]) - ox, by = py(to[g]) - oy;
      twice += ax * by - ay * bx;
    }
    region_start.push_back(h);
    region_area.push_back(twice);
  }
  const std::size_t nregions = region_start.size();
  // One piece of the plane: corners + crossings - pieces + regions = 2.
  if (nseg + ncross + nregions != npieces + 2) return false;
  std::size_t outside = nregions;
  for (std::size_t r = 0; r < nregions; ++r) {
    if (region_area[r] < 0) {
      if (outside != nregions) return false;
      outside = r;
    } else if (!(region_area[r] > 0)) {
      return false;
    }
  }
  if (outside == nregions) return false;
  // Odd or even: every piece has one of each on its two sides.
  std::vector<signed char> odd(nregions, -1);
  std::vector<std::size_t> queue{outside};
  odd[outside] = 0;
  for (std::size_t q = 0; q < queue.size(); ++q) {
    const std::size_t r = queue[q];
    std::size_t g = region_start[r];
    do {
      const std::uint32_t other = region[g ^ 1];
      if (odd[other] < 0) {
        odd[other] = static_cast<signed char>(1 - odd[r]);
        queue.push_back(other);
      } else if (odd[other] == odd[r]) {
        return false;
      }
      g = next(g);
    } while (g != region_start[r]);
  }

  // Triangles turn as the loops do as a whole, as GLU's do: by the sign of
  // their area on the plane.
  double area = 0, size = 0;
  {
    std::size_t at_loop = 0;
    for (const std::size_t n : loops) {
      if (n >= 3) {
        const double ox = static_cast<double>(cx[at_loop]), oy = static_cast<double>(cy[at_loop]);
        for (std::size_t i = 1; i + 1 < n; ++i) {
          const double ax = static_cast<double>(cx[at_loop + i]) - ox;
          const double ay = static_cast<double>(cy[at_loop + i]) - oy;
          const double bx = static_cast<double>(cx[at_loop + i + 1]) - ox;
          const double by = static_cast<double>(cy[at_loop + i + 1]) - oy;
          area += ax * by - ay * bx;
          size += std::fabs(ax * by) + std::fabs(ay * bx);
        }
      }
      at_loop += n;
    }
  }
  if (!(std::fabs(area) > 1e-9 * size)) return false;
  const bool clockwise = area < 0;

  // How far a crossing may lie from where the doubles put it.
  double slack = 0;
  for (const Crossing& c : crossings) {
    const Segment& e = seg[c.e];
    const double len = std::fabs(static_cast<double>(cx[e.to] - cx[e.from])) +
                       std::fabs(static_cast<double>(cy[e.to] - cy[e.from]));
    slack = std::max(slack, c.error_e * len + 4 * kEpsilon * (std::fabs(c.x) + std::fabs(c.y)));
  }
  // Each odd region must turn left at every corner, by more than the slack
  // can undo, and go once round (its x turns back twice at most): convex.
  std::vector<std::uint32_t> ring;
  for (std::size_t r = 0; r < nregions; ++r) {
    if (odd[r] != 1) continue;
    ring.clear();
    std::size_t g = region_start[r];
    do {
      ring.push_back(to[g]);
      g = next(g);
    } while (g != region_start[r]);
    const std::size_t m = ring.size();
    if (m < 3) return false;
    int reversals = 0;
    double last_dx = 0;
    for (std::size_t i = 0; i < m; ++i) {
      const std::uint32_t a = ring[(i + m - 1) % m], b = ring[i], c = ring[(i + 1) % m];
      const double e1x = px(b) - px(a), e1y = py(b) - py(a);
      const double e2x = px(c) - px(b), e2y = py(c) - py(b);
      const double turn = e1x * e2y - e1y * e2x;
      const double l1 = std::fabs(e1x) + std::fabs(e1y), l2 = std::fabs(e2x) + std::fabs(e2y);
      if (!(turn > 4 * slack * (l1 + l2) + 8 * kEpsilon * l1 * l2)) return false;
      if (e2x != 0) {
        if (last_dx != 0 && (e2x > 0) != (last_dx > 0)) ++reversals;
        last_dx = e2x;
      }
    }
    // The count misses the turn from the last edge back to the first.
    for (std::size_t i = 0; i < m && last_dx != 0; ++i) {
      const double dx = px(ring[(i + 1) % m]) - px(ring[i]);
      if (dx == 0) continue;
      if ((dx > 0) != (last_dx > 0)) ++reversals;
      break;
    }
    if (reversals > 2) return false;
    for (std::size_t i = 1; i + 1 < m; ++i) {
      triangles.push_back(ring[0]);
      triangles.push_back(ring[clockwise ? i + 1 : i]);
      triangles.push_back(ring[clockwise ? i : i + 1]);
    }
  }
  // The crossings in space: halfway between where each edge puts it, as
  // GLU places them.
  extra.resize(3 * ncross);
  for (std::size_t k = 0; k < ncross; ++k) {
    const Crossing& c = crossings[k];
    const double* a = xyz + 3 * std::size_t{seg[c.e].from};
    const double* b = xyz + 3 * std::size_t{seg[c.e].to};
    const double* p = xyz + 3 * std::size_t{seg[c.f].from};
    const double* q = xyz + 3 * std::size_t{seg[c.f].to};
    for (std::size_t d = 0; d < 3; ++d) {
      extra[3 * k + d] =
          0.5 * (a[d] + c.along_e * (b[d] - a[d])) + 0.5 * (p[d] + c.along_f * (q[d] - p[d]));
    }
  }
  return true;
}

namespace {

// One loop's points read from `start` on, forwards (step 1) or backwards.
struct LoopView {
  const double* xyz;
  std::size_t first, size, start;
  bool forwards;
  const double* at(std::size_t t) const {
    const std::size_t i = forwards ? (start + t) % size : (start + size - t % size) % size;
    return xyz + 3 * (first + i);
  }
};

// -1, 0, 1 as point p comes before, with or after q, x then y then z.
int compare_points(const double* p, const double* q) {
  for (int k = 0; k < 3; ++k) {
    if (p[k] < q[k]) return -1;
    if (p[k] > q[k]) return 1;
  }
  return 0;
}

int compare_loops(const LoopView& a, const LoopView& b) {
  if (a.size != b.size) return a.size < b.size ? -1 : 1;
  for (std::size_t t = 0; t < a.size; ++t) {
    const int c = compare_points(a.at(t), b.at(t));
    if (c != 0) return c;
  }
  return 0;
}

// The start from which the loop reads least (the least rotation, in linear
// time: two candidate starts, the loser skipping past what was compared).
std::size_t least_start(LoopView v) {
  const std::size_t n = v.size;
  std::size_t i = 0, j = 1, k = 0;
  v.start = 0;
  while (i < n && j < n && k < n) {
    const int c = compare_points(v.at(i + k), v.at(j + k));
    if (c == 0) {
      ++k;
      continue;
    }
    if (c > 0)
      i += k + 1;
    else
      j += k + 1;
    if (i == j) ++j;
    k = 0;
  }
  return std::min(i, j);
}

}  // namespace

std::size_t cancel_repeated_loops(std::vector<double>& xyz, std::vector<std::size_t>& loops,
                                  std::vector<std::size_t>& corner_map) {
  for (const double c : xyz) {
    if (!std::isfinite(c)) return 0;  // no order to sort by
  }
  // Each loop read its least way round, so that alike loops read alike.
  std::vector<LoopView> views;
  views.reserve(loops.size());
  std::size_t first = 0;
  for (const std::size_t n : loops) {
    LoopView forwards{xyz.data(), first, n, 0, true};
    if (n > 0) {
      forwards.start = least_start(forwards);
      // Read backwards from 0, the least rotation starts s steps on: at
      // point n - s.
      LoopView backwards{xyz.data(), first, n, 0, false};
      backwards.start = (n - least_start(backwards)) % n;
      if (compare_loops(backwards, forwards) < 0) forwards = backwards;
    }
    views.push_back(forwards);
    first += n;
  }
  std::vector<std::size_t> order(loops.size());
  for (std::size_t l = 0; l < order.size(); ++l) order[l] = l;
  std::stable_sort(order.begin(), order.end(), [&views](std::size_t a, std::size_t b) {
    return compare_loops(views[a], views[b]) < 0;
  });
  std::vector<char> keep(loops.size(), 1);
  std::size_t dropped = 0;
  for (std::size_t g = 0; g < order.size();) {
    std::size_t end = g + 1;
    while (end < order.size() && compare_loops(views[order[g]], views[order[end]]) == 0) ++end;
    // Alike loops in their own order: the first stays when they are odd.
    for (std::size_t i = g + (end - g) % 2; i < end; ++i) keep[order[i]] = 0;
    dropped += (end - g) / 2 * 2;
    g = end;
  }
  if (dropped == 0) return 0;
  std::size_t to = 0, from = 0, kept_loops = 0;
  for (std::size_t l = 0; l < loops.size(); ++l) {
    const std::size_t n = loops[l];
    if (keep[l]) {
      for (std::size_t c = 0; c < n; ++c, ++to) {
        for (std::size_t k = 0; k < 3; ++k) xyz[3 * to + k] = xyz[3 * (from + c) + k];
        corner_map[to] = corner_map[from + c];
      }
      loops[kept_loops++] = n;
    }
    from += n;
  }
  xyz.resize(3 * to);
  corner_map.resize(to);
  loops.resize(kept_loops);
  return dropped;
}

}  // namespace trisplit::rib
