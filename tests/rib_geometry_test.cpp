// Transformations, sines of degrees, number texts and the polygon tessellator.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "rib/geometry.hpp"

namespace trisplit::rib {
namespace {

constexpr double kPi = 3.14159265358979323846;

// ------------------------------------------------------------------ helpers

struct Point {
  double x, y, z;
};

// p M, as RIB applies a transformation to a point.
Point apply(const Matrix& m, Point p) {
  const double in[4] = {p.x, p.y, p.z, 1};
  double out[3] = {0, 0, 0};
  EXPECT_TRUE(transform(m, in, out));
  return {out[0], out[1], out[2]};
}

Matrix rotate(double degrees, double x, double y, double z) {
  Matrix m = Matrix::identity();
  EXPECT_TRUE(rotation(degrees, x, y, z, m));
  return m;
}

Matrix skewed(double degrees, Point d1, Point d2) {
  const double a[3] = {d1.x, d1.y, d1.z};
  const double b[3] = {d2.x, d2.y, d2.z};
  Matrix m = Matrix::identity();
  EXPECT_TRUE(skew(degrees, a, b, m));
  return m;
}

bool skew_fails(double degrees, Point d1, Point d2) {
  const double a[3] = {d1.x, d1.y, d1.z};
  const double b[3] = {d2.x, d2.y, d2.z};
  Matrix m = Matrix::identity();
  return !skew(degrees, a, b, m);
}

double dot(Point a, Point b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
Point cross(Point a, Point b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double length(Point a) {
  return std::sqrt(dot(a, a));
}
double angle_degrees(Point a, Point b) {
  return std::atan2(length(cross(a, b)), dot(a, b)) * 180 / kPi;
}
// The direction part of the transformation: a vector, not a point.
Point apply_vector(const Matrix& m, Point v) {
  return {v.x * m.m[0] + v.y * m.m[4] + v.z * m.m[8], v.x * m.m[1] + v.y * m.m[5] + v.z * m.m[9],
          v.x * m.m[2] + v.y * m.m[6] + v.z * m.m[10]};
}

double determinant3(const Matrix& m) {
  const double* a = m.m;
  return a[0] * (a[5] * a[10] - a[6] * a[9]) - a[1] * (a[4] * a[10] - a[6] * a[8]) +
         a[2] * (a[4] * a[9] - a[5] * a[8]);
}

// ----------------------------------------------------------------- matrices

struct Request {
  const char* what;
  Matrix m;
  Point in;
  Point want;
  bool exact;  // the result must be the wanted numbers exactly
};

TEST(Matrix, RequestsAgainstPoints) {
  const double r3 = std::sqrt(3.0) / 2;
  const Request requests[] = {
      {"identity", Matrix::identity(), {1, 2, 3}, {1, 2, 3}, true},
      {"Translate 1 2 3", translation(1, 2, 3), {1, 1, 1}, {2, 3, 4}, true},
      {"Scale 2 -3 0.5", scaling(2, -3, 0.5), {1, 1, 1}, {2, -3, 0.5}, true},
      {"Rotate 90 0 0 1 on x", rotate(90, 0, 0, 1), {1, 0, 0}, {0, 1, 0}, true},
      {"Rotate 90 0 0 1 on y", rotate(90, 0, 0, 1), {0, 1, 0}, {-1, 0, 0}, true},
      {"Rotate 90 0 0 7 (unnormalised)", rotate(90, 0, 0, 7), {1, 0, 0}, {0, 1, 0}, true},
      {"Rotate -90 0 0 1", rotate(-90, 0, 0, 1), {1, 0, 0}, {0, -1, 0}, true},
      {"Rotate 90 0 0 -1", rotate(90, 0, 0, -1), {1, 0, 0}, {0, -1, 0}, true},
      {"Rotate 180 0 0 1", rotate(180, 0, 0, 1), {1, 2, 3}, {-1, -2, 3}, true},
      {"Rotate 450 0 0 1", rotate(450, 0, 0, 1), {1, 2, 3}, {-2, 1, 3}, true},
      {"Rotate 90 1 0 0", rotate(90, 1, 0, 0), {0, 1, 0}, {0, 0, 1}, true},
      {"Rotate 90 1 0 0 on z", rotate(90, 1, 0, 0), {0, 0, 1}, {0, -1, 0}, true},
      {"Rotate 90 0 1 0", rotate(90, 0, 1, 0), {0, 0, 1}, {1, 0, 0}, true},
      {"Rotate 90 0 1 0 on x", rotate(90, 0, 1, 0), {1, 0, 0}, {0, 0, -1}, true},
      {"Rotate 270 0 1 0", rotate(270, 0, 1, 0), {1, 0, 0}, {0, 0, 1}, true},
      {"Rotate 30 0 0 1", rotate(30, 0, 0, 1), {2, 0, 0}, {2 * r3, 1, 0}, false},
      {"Rotate 120 1 1 1", rotate(120, 1, 1, 1), {1, 0, 0}, {0, 1, 0}, false},
      {"Rotate 240 1 1 1", rotate(240, 1, 1, 1), {1, 0, 0}, {0, 0, 1}, false},
      {"Rotate 57 1 2 3 keeps the axis", rotate(57, 1, 2, 3), {2, 4, 6}, {2, 4, 6}, false},
      {"Rotate 90 1 1 0",
       rotate(90, 1, 1, 0),
       {0, 0, 1},
       {std::sqrt(0.5), -std::sqrt(0.5), 0},
       false},
      // RIB's ConcatTransform M makes the current transformation M times the
      // old one, so the request written last acts first on the points.
      {"Translate 1 0 0, then Scale 2 2 2: scale first",
       concat(scaling(2, 2, 2), translation(1, 0, 0)),
       {1, 0, 0},
       {3, 0, 0},
       true},
      {"Scale 2 2 2, then Translate 1 0 0: translate first",
       concat(translation(1, 0, 0), scaling(2, 2, 2)),
       {1, 0, 0},
       {4, 0, 0},
       true},
      {"Translate 1 0 0, then Rotate 90 0 0 1",
       concat(rotate(90, 0, 0, 1), translation(1, 0, 0)),
       {1, 0, 0},
       {1, 1, 0},
       true},
      {"Rotate 90 0 0 1, then Translate 1 0 0",
       concat(translation(1, 0, 0), rotate(90, 0, 0, 1)),
       {1, 0, 0},
       {0, 2, 0},
       true},
      {"Skew 45 0 1 0 1 0 0", skewed(45, {0, 1, 0}, {1, 0, 0}), {1, 2, 3}, {3, 2, 3}, true},
      {"Skew -45 0 1 0 1 0 0", skewed(-45, {0, 1, 0}, {1, 0, 0}), {1, 2, 3}, {-1, 2, 3}, true},
      {"Skew 45 0 5 0 3 0 0 (unnormalised)",
       skewed(45, {0, 5, 0}, {3, 0, 0}),
       {1, 2, 3},
       {3, 2, 3},
       true},
      {"Skew 45 0 -1 0 1 0 0", skewed(45, {0, -1, 0}, {1, 0, 0}), {1, 2, 3}, {-1, 2, 3}, true},
      {"Skew 45 0 0 1 0 1 0", skewed(45, {0, 0, 1}, {0, 1, 0}), {1, 2, 3}, {1, 5, 3}, true},
      {"Skew 30 1 0 0 0 1 0",
       skewed(30, {1, 0, 0}, {0, 1, 0}),
       {3, 0, 0},
       {3, std::sqrt(3.0), 0},
       false},
      {"Skew 0 0 1 0 1 0 0", skewed(0, {0, 1, 0}, {1, 0, 0}), {1, 2, 3}, {1, 2, 3}, true},
      // Axes 45 degrees apart: turning x+y by 20 degrees towards x leaves it
      // 25 degrees from x; y is shifted along x by cot(25) - cot(45).
      {"Skew 20 1 1 0 1 0 0",
       skewed(20, {1, 1, 0}, {1, 0, 0}),
       {0, 1, 0},
       {1 / std::tan(25 * kPi / 180) - 1, 1, 0},
       false},
  };
  for (const Request& r : requests) {
    SCOPED_TRACE(r.what);
    const Point got = apply(r.m, r.in);
    if (r.exact) {
      EXPECT_EQ(got.x, r.want.x);
      EXPECT_EQ(got.y, r.want.y);
      EXPECT_EQ(got.z, r.want.z);
    } else {
      EXPECT_NEAR(got.x, r.want.x, 1e-14);
      EXPECT_NEAR(got.y, r.want.y, 1e-14);
      EXPECT_NEAR(got.z, r.want.z, 1e-14);
    }
  }
}

TEST(Matrix, IdentityIsExact) {
  const Matrix id = Matrix::identity();
  EXPECT_TRUE(id.is_identity());
  EXPECT_TRUE(concat(id, id).is_identity());
  EXPECT_TRUE(rotate(0, 1, 2, 3).is_identity());
  EXPECT_TRUE(rotate(360, 1, 2, 3).is_identity());
  EXPECT_TRUE(rotate(-720, 0, 0, 1).is_identity());
  EXPECT_TRUE(translation(0, 0, 0).is_identity());
  EXPECT_TRUE(concat(translation(1, 2, 3), translation(-1, -2, -3)).is_identity());
  EXPECT_FALSE(translation(0, 0, 1e-300).is_identity());
  EXPECT_FALSE(scaling(1, 1, -1).is_identity());
  EXPECT_TRUE(skewed(0, {0, 1, 0}, {1, 0, 0}).is_identity());
}

TEST(Matrix, ExactTurnsHaveNoNegativeZero) {
  for (const double degrees : {90.0, 180.0, 270.0, -90.0, -180.0}) {
    for (const Point axis : {Point{1, 0, 0}, Point{0, 1, 0}, Point{0, 0, 1}, Point{0, 0, -1}}) {
      const Matrix m = rotate(degrees, axis.x, axis.y, axis.z);
      for (const double v : m.m) {
        EXPECT_TRUE(v == 0 || v == 1 || v == -1) << v;
        if (v == 0) {
          EXPECT_FALSE(std::signbit(v)) << degrees;
        }
      }
    }
  }
}

TEST(Matrix, RotationKeepsLengthsAndTurnsByTheAngle) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> coordinate(-1, 1);
  std::uniform_real_distribution<double> turn(-179, 179);
  for (int i = 0; i < 200; ++i) {
    const Point axis{coordinate(random), coordinate(random), coordinate(random)};
    const double degrees = turn(random);
    const Matrix m = rotate(degrees, axis.x, axis.y, axis.z);
    EXPECT_NEAR(determinant3(m), 1, 1e-14);
    const Point p{coordinate(random), coordinate(random), coordinate(random)};
    const Point q = apply(m, p);
    EXPECT_NEAR(length(q), length(p), 1e-14);
    // The part of p across the axis turns by the angle, counter-clockwise
    // looking down the axis towards the origin.
    const Point n = {axis.x / length(axis), axis.y / length(axis), axis.z / length(axis)};
    const Point pa = {p.x - dot(p, n) * n.x, p.y - dot(p, n) * n.y, p.z - dot(p, n) * n.z};
    const Point qa = {q.x - dot(q, n) * n.x, q.y - dot(q, n) * n.y, q.z - dot(q, n) * n.z};
    const double signed_turn = std::atan2(dot(cross(pa, qa), n), dot(pa, qa)) * 180 / kPi;
    EXPECT_NEAR(signed_turn, degrees, 1e-9);
    EXPECT_NEAR(dot(q, n), dot(p, n), 1e-14);
  }
}

TEST(Matrix, RotationRefusesAZeroOrNonFiniteRequest) {
  Matrix m = translation(5, 6, 7);
  EXPECT_FALSE(rotation(90, 0, 0, 0, m));
  EXPECT_FALSE(rotation(std::nan(""), 0, 0, 1, m));
  EXPECT_FALSE(rotation(90, std::numeric_limits<double>::infinity(), 0, 1, m));
  EXPECT_EQ(m.m[12], 5);  // untouched
  // Tiny and huge axes are directions like any other.
  const Point tiny = apply(rotate(90, 0, 0, 1e-300), {1, 0, 0});
  EXPECT_EQ(tiny.y, 1);
  const Point huge = apply(rotate(90, 1e300, 0, 0), {0, 1, 0});
  EXPECT_EQ(huge.z, 1);
}

TEST(Matrix, SkewTurnsTheFirstAxisTowardsTheSecond) {
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> coordinate(-3, 3);
  std::uniform_real_distribution<double> fraction(0.01, 0.99);
  int tried = 0;
  while (tried < 300) {
    const Point d1{coordinate(random), coordinate(random), coordinate(random)};
    const Point d2{coordinate(random), coordinate(random), coordinate(random)};
    const double theta = angle_degrees(d1, d2);
    if (theta < 5 || theta > 175) continue;
    ++tried;
    // Any angle in (theta - 180, theta).
    const double alpha = theta - 180 * fraction(random);
    SCOPED_TRACE(::testing::Message() << "theta " << theta << " alpha " << alpha);
    const Matrix m = skewed(alpha, d1, d2);
    const Point image = apply_vector(m, d1);
    // d1 turned by alpha, towards d2 (away from it when alpha < 0) ...
    EXPECT_NEAR(angle_degrees(d1, image), std::fabs(alpha), 1e-8);
    EXPECT_NEAR(angle_degrees(image, d2), theta - alpha, 1e-8);
    // ... within the plane of the two axes.
    const Point normal = cross(d1, d2);
    EXPECT_NEAR(dot(image, normal), 0, 1e-12 * length(image) * length(normal));
    // Points shift along d2 only: d2 and the plane's normal stay, and so
    // does every volume.
    const Point along = apply_vector(m, d2);
    const Point across = apply_vector(m, normal);
    EXPECT_NEAR(length(cross(along, d2)), 0, 1e-12 * dot(d2, d2));
    EXPECT_NEAR(dot(along, d2), dot(d2, d2), 1e-12 * dot(d2, d2));
    EXPECT_NEAR(across.x, normal.x, 1e-12 * length(normal));
    EXPECT_NEAR(across.y, normal.y, 1e-12 * length(normal));
    EXPECT_NEAR(across.z, normal.z, 1e-12 * length(normal));
    EXPECT_NEAR(determinant3(m), 1, 1e-12);
    // The last row and column are those of the identity.
    EXPECT_EQ(m.m[3], 0);
    EXPECT_EQ(m.m[7], 0);
    EXPECT_EQ(m.m[11], 0);
    EXPECT_EQ(m.m[12], 0);
    EXPECT_EQ(m.m[13], 0);
    EXPECT_EQ(m.m[14], 0);
    EXPECT_EQ(m.m[15], 1);
  }
}

TEST(Matrix, SkewRefusesWhatCannotBeDone) {
  const Point x{1, 0, 0}, y{0, 1, 0}, zero{0, 0, 0};
  EXPECT_TRUE(skew_fails(45, zero, x));
  EXPECT_TRUE(skew_fails(45, y, zero));
  EXPECT_TRUE(skew_fails(10, x, x));                              // parallel
  EXPECT_TRUE(skew_fails(10, x, {-2, 0, 0}));                     // anti-parallel
  EXPECT_TRUE(skew_fails(10, {0.1, 0.2, 0.3}, {0.3, 0.6, 0.9}));  // parallel, rounded
  EXPECT_TRUE(skew_fails(90, y, x));                              // at the angle between them
  EXPECT_TRUE(skew_fails(100, y, x));                             // beyond it
  EXPECT_TRUE(skew_fails(-90, y, x));                             // turned onto -x
  EXPECT_TRUE(skew_fails(-120, y, x));
  EXPECT_TRUE(skew_fails(180, y, x));
  EXPECT_TRUE(skew_fails(450, y, x));  // no reduction by whole turns
  EXPECT_TRUE(skew_fails(std::nan(""), y, x));
  EXPECT_TRUE(skew_fails(10, {std::nan(""), 1, 0}, x));
  // Axes 45 degrees apart: the angle must lie in (-135, 45).
  EXPECT_TRUE(skew_fails(45, {1, 1, 0}, x));
  EXPECT_TRUE(skew_fails(-135, {1, 1, 0}, x));
  EXPECT_FALSE(skew_fails(44.9, {1, 1, 0}, x));
  EXPECT_FALSE(skew_fails(-134.9, {1, 1, 0}, x));
  EXPECT_FALSE(skew_fails(89.9, y, x));
  EXPECT_FALSE(skew_fails(-89.9, y, x));
}

// The largest difference between a * b and the identity.
double off_identity(const Matrix& a, const Matrix& b) {
  const Matrix p = concat(a, b);
  double worst = 0;
  for (int i = 0; i < 16; ++i) worst = std::max(worst, std::fabs(p.m[i] - (i % 5 == 0 ? 1 : 0)));
  return worst;
}

TEST(Matrix, InvertRoundTrips) {
  Matrix inverse = Matrix::identity();
  // Exact where no rounding is needed.
  ASSERT_TRUE(invert(translation(1.5, -2, 3), inverse));
  EXPECT_EQ(0, std::memcmp(inverse.m, translation(-1.5, 2, -3).m, sizeof inverse.m));
  ASSERT_TRUE(invert(scaling(2, -4, 0.5), inverse));
  EXPECT_EQ(0, std::memcmp(inverse.m, scaling(0.5, -0.25, 2).m, sizeof inverse.m));
  ASSERT_TRUE(invert(rotate(90, 0, 0, 1), inverse));
  EXPECT_EQ(0, std::memcmp(inverse.m, rotate(-90, 0, 0, 1).m, sizeof inverse.m));
  ASSERT_TRUE(invert(Matrix::identity(), inverse));
  EXPECT_TRUE(inverse.is_identity());
  // Diagonal scalings of any size.
  ASSERT_TRUE(invert(scaling(1e-150, 1e150, 1), inverse));
  EXPECT_EQ(inverse.m[0], 1e150);
  EXPECT_EQ(inverse.m[5], 1e-150);

  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> u(-5, 5);
  for (int i = 0; i < 500; ++i) {
    Matrix m = concat(concat(rotate(u(random) * 30, u(random), u(random), u(random)),
                             scaling(u(random), u(random), u(random))),
                      translation(u(random), u(random), u(random)));
    if (i % 2 == 1) m = concat(m, skewed(u(random) * 8, {0, 1, 0}, {1, 0.5, u(random)}));
    if (i % 5 == 0) {  // a perspective part
      m.m[3] = u(random);
      m.m[7] = u(random);
      m.m[11] = u(random);
    }
    ASSERT_TRUE(invert(m, inverse)) << i;
    const double scale = 1 + std::fabs(m.m[0]) + std::fabs(inverse.m[0]);
    EXPECT_LT(off_identity(m, inverse), 1e-9 * scale) << i;
    EXPECT_LT(off_identity(inverse, m), 1e-9 * scale) << i;
    // A point there and back.
    const Point p{u(random), u(random), u(random)};
    const double in[4] = {p.x, p.y, p.z, 1};
    double there[3], back[3];
    if (transform(m, in, there)) {
      const double again[4] = {there[0], there[1], there[2], 1};
      ASSERT_TRUE(transform(inverse, again, back));
      EXPECT_NEAR(back[0], p.x, 1e-7);
      EXPECT_NEAR(back[1], p.y, 1e-7);
      EXPECT_NEAR(back[2], p.z, 1e-7);
    }
  }
}

TEST(Matrix, InvertRefusesSingularMatrices) {
  Matrix out = translation(9, 9, 9);
  EXPECT_FALSE(invert(scaling(0, 1, 1), out));
  EXPECT_FALSE(invert(scaling(1, 1, 0), out));
  Matrix zero{};
  EXPECT_FALSE(invert(zero, out));
  // Two equal rows.
  Matrix twins = Matrix::identity();
  twins.m[4] = 1;
  twins.m[5] = 0;
  EXPECT_FALSE(invert(twins, out));
  // Rank 2 only after rounding: 1 2 3 / 4 5 6 / 7 8 9.
  Matrix nine = Matrix::identity();
  const double rows[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) nine.m[4 * i + j] = rows[3 * i + j];
  }
  EXPECT_FALSE(invert(nine, out));
  // Rank deficient with decimals that do not round exactly.
  Matrix tenths = Matrix::identity();
  const double t[9] = {0.1, 0.2, 0.3, 0.7, 0.11, 0.13, 0.8, 0.31, 0.43};  // row 3 = row 1 + row 2
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) tenths.m[4 * i + j] = t[3 * i + j];
  }
  EXPECT_FALSE(invert(tenths, out));
  // Projecting everything onto a plane.
  Matrix flat = Matrix::identity();
  flat.m[10] = 0;
  flat.m[11] = 1;
  flat.m[15] = 0;
  flat.m[14] = 0;
  EXPECT_FALSE(invert(concat(flat, scaling(1, 1, 0)), out));
  Matrix broken = Matrix::identity();
  broken.m[6] = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(invert(broken, out));
  broken.m[6] = std::nan("");
  EXPECT_FALSE(invert(broken, out));
  EXPECT_EQ(out.m[12], 9);  // untouched
}

TEST(Matrix, TransformDividesByW) {
  // A perspective projection: w' = z.
  Matrix p = Matrix::identity();
  p.m[11] = 1;
  p.m[15] = 0;
  double out[3];
  const double a[4] = {2, 4, 2, 1};
  ASSERT_TRUE(transform(p, a, out));
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 2);
  EXPECT_EQ(out[2], 1);
  const double on_eye_plane[4] = {1, 1, 0, 1};
  EXPECT_FALSE(transform(p, on_eye_plane, out));
  // A homogeneous point of w = 2 through the identity.
  const double h[4] = {2, 4, 6, 2};
  ASSERT_TRUE(transform(Matrix::identity(), h, out));
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 2);
  EXPECT_EQ(out[2], 3);
  const double at_infinity[4] = {1, 2, 3, 0};
  EXPECT_FALSE(transform(Matrix::identity(), at_infinity, out));
  const double not_a_number[4] = {std::nan(""), 0, 0, 1};
  EXPECT_FALSE(transform(Matrix::identity(), not_a_number, out));
  const double big[4] = {1e308, 0, 0, 1};
  EXPECT_FALSE(transform(scaling(10, 1, 1), big, out));
  EXPECT_TRUE(transform(scaling(0.1, 1, 1), big, out));
  const double tiny_w[4] = {1e300, 0, 0, 1e-300};
  EXPECT_FALSE(transform(Matrix::identity(), tiny_w, out));
}

// ------------------------------------------------------------ sin and cos

TEST(SinCosDegrees, ExactAtRightAngles) {
  struct Case {
    double degrees, s, c;
  };
  const Case cases[] = {
      {0, 0, 1},    {90, 1, 0},   {180, 0, -1}, {270, -1, 0},     {360, 0, 1},
      {-90, -1, 0}, {450, 1, 0},  {720, 0, 1},  {-180, 0, -1},    {-270, 1, 0},
      {-360, 0, 1}, {-0.0, 0, 1}, {540, 0, -1}, {1e9 * 90, 0, 1}, {-1e9 * 90 - 90, -1, 0}};
  for (const Case& k : cases) {
    double s = 5, c = 5;
    sin_cos_degrees(k.degrees, s, c);
    EXPECT_EQ(s, k.s) << k.degrees;
    EXPECT_EQ(c, k.c) << k.degrees;
    // Every zero is +0.
    if (s == 0) {
      EXPECT_FALSE(std::signbit(s)) << k.degrees;
    }
    if (c == 0) {
      EXPECT_FALSE(std::signbit(c)) << k.degrees;
    }
  }
}

TEST(SinCosDegrees, NearExactElsewhere) {
  double s, c;
  sin_cos_degrees(45, s, c);
  EXPECT_EQ(s, c);
  EXPECT_EQ(s, std::sqrt(0.5));
  sin_cos_degrees(-135, s, c);
  EXPECT_EQ(s, -std::sqrt(0.5));
  EXPECT_EQ(c, -std::sqrt(0.5));
  // Within an ulp or so.
  sin_cos_degrees(30, s, c);
  EXPECT_NEAR(s, 0.5, 1.2e-16);
  EXPECT_NEAR(c, std::sqrt(3.0) / 2, 2.3e-16);
  sin_cos_degrees(-60, s, c);
  EXPECT_NEAR(s, -std::sqrt(3.0) / 2, 2.3e-16);
  EXPECT_NEAR(c, 0.5, 1.2e-16);
  // Small angles keep their relative precision.
  sin_cos_degrees(-1e-20, s, c);
  EXPECT_NEAR(s, -1e-20 * kPi / 180, 1e-36);
  EXPECT_EQ(c, 1);

  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> angle(-1000, 1000);
  for (int i = 0; i < 10000; ++i) {
    const double d = angle(random);
    sin_cos_degrees(d, s, c);
    // A long double reference where that has more digits than double.
    const long double r = static_cast<long double>(d) * 3.141592653589793238462643383279503L / 180;
    EXPECT_NEAR(s, static_cast<double>(std::sin(r)), 4e-16) << d;
    EXPECT_NEAR(c, static_cast<double>(std::cos(r)), 4e-16) << d;
    EXPECT_NEAR(s * s + c * c, 1, 4e-16) << d;
  }
}

TEST(SinCosDegrees, NotFiniteGivesNaN) {
  for (const double d : {std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity(), std::nan("")}) {
    double s = 0, c = 0;
    sin_cos_degrees(d, s, c);
    EXPECT_TRUE(std::isnan(s));
    EXPECT_TRUE(std::isnan(c));
  }
}

// ----------------------------------------------------------------- numbers

std::string text(double v) {
  char out[24];
  std::memset(out, 'x', sizeof out);
  const std::size_t n = format_number(v, out);
  EXPECT_LT(n, sizeof out);
  EXPECT_EQ(out[n], '\0');
  return std::string(out, n);
}

TEST(FormatNumber, Table) {
  const float denorm_min = std::numeric_limits<float>::denorm_min();
  struct Case {
    double v;
    const char* want;
  };
  const Case cases[] = {
      {0.1, "0.1"},
      {1.0 / 3, "0.33333334"},
      {-0.0, "-0"},
      {0.0, "0"},
      {1, "1"},
      {-2.75, "-2.75"},
      {1.5e-3, "0.0015"},
      // Rounding to the nearest float, ties to even.
      {16777217, "16777216"},
      {16777219, "16777220"},
      {1 + std::ldexp(1, -24), "1"},
      {1 + std::ldexp(1, -24) + std::ldexp(1, -40), "1.0000001"},
      {0.1 + 1e-12, "0.1"},
      // to_chars takes the shorter of fixed and scientific notation, fixed on
      // a tie; scientific has a sign and at least two exponent digits.
      {1e20, "1e+20"},
      {-1e20, "-1e+20"},
      {100000, "1e+05"},
      {10000, "10000"},
      {1e7, "1e+07"},
      {1234567, "1234567"},
      // Fixed notation writes a float's integer value in full, not rounded to
      // the float's shortest digits.
      {123456789, "123456792"},
      {0.001, "0.001"},
      {0.0001, "1e-04"},
      {2e-5, "2e-05"},
      {0.00012345678, "0.00012345678"},
      {3.4028234663852886e38, "3.4028235e+38"},
      {1.1754943508222875e-38, "1.1754944e-38"},
      {-1.1754943508222875e-38, "-1.1754944e-38"},
      // Subnormal floats.
      {static_cast<double>(denorm_min), "1e-45"},
      {1e-45, "1e-45"},
      {1e-40, "1e-40"},
      {7e-46, "0"},  // below half the smallest subnormal
      {-7e-46, "-0"},
      // Beyond the float range.
      {3.5e38, "inf"},
      {-1e300, "-inf"},
      {std::numeric_limits<double>::infinity(), "inf"},
  };
  for (const Case& k : cases) EXPECT_EQ(text(k.v), k.want) << k.v;
  EXPECT_EQ(text(std::nan("")), "nan");
}

// strtof of the text is the float nearest to v, bit for bit.
void expect_round_trip(double v) {
  const std::string t = text(v);
  const float want = static_cast<float>(v);
  const float got = std::strtof(t.c_str(), nullptr);
  std::uint32_t a, b;
  std::memcpy(&a, &want, 4);
  std::memcpy(&b, &got, 4);
  ASSERT_EQ(a, b) << v << " -> " << t;
}

TEST(FormatNumber, RoundTripsManyRandomDoubles) {
  std::mt19937_64 random(42);
  std::uniform_real_distribution<double> plain(-1000, 1000);
  std::uniform_int_distribution<int> exponent(-160, 140);
  for (int i = 0; i < 200000; ++i) {
    expect_round_trip(plain(random));
    expect_round_trip(std::ldexp(plain(random), exponent(random)));
    // Any bit pattern of a finite double.
    std::uint64_t bits = random();
    double d;
    std::memcpy(&d, &bits, 8);
    if (std::isfinite(d)) expect_round_trip(d);
  }
  for (std::uint32_t bits = 0; bits < 5000; ++bits) {  // the smallest subnormals
    float f;
    std::memcpy(&f, &bits, 4);
    expect_round_trip(f);
  }
}

TEST(FormatNumber, IsShortest) {
  // The nearest text of one significant digit fewer reads back as another float.
  std::mt19937_64 random(9);
  std::uniform_real_distribution<double> plain(-100, 100);
  std::uniform_int_distribution<int> exponent(-120, 120);
  for (int i = 0; i < 20000; ++i) {
    const float f = static_cast<float>(std::ldexp(plain(random), exponent(random)));
    const std::string t = text(f);
    std::string digits;
    for (const char ch : t.substr(0, t.find('e'))) {
      if (ch >= '0' && ch <= '9') digits += ch;
    }
    // Fixed notation writes whole numbers out in full: not comparable.
    if (t.find_first_of(".e") == std::string::npos) continue;
    digits.erase(0, digits.find_first_not_of('0'));
    digits.erase(digits.find_last_not_of('0') + 1);
    if (digits.size() <= 1) continue;
    char shorter[32];
    std::snprintf(shorter, sizeof shorter, "%.*e", static_cast<int>(digits.size()) - 2,
                  static_cast<double>(f));
    EXPECT_NE(std::strtof(shorter, nullptr), f) << t << " vs " << shorter;
  }
}

// ----------------------------------------------------------- tessellation

using Loop2 = std::vector<std::array<double, 2>>;

// A plane in space: origin + x u + y v, with u and v orthonormal.
struct Plane {
  Point o, u, v;
  Point at(double x, double y) const {
    return {o.x + x * u.x + y * v.x, o.y + x * u.y + y * v.y, o.z + x * u.z + y * v.z};
  }
  std::array<double, 2> in_plane(const double* p) const {
    const Point d{p[0] - o.x, p[1] - o.y, p[2] - o.z};
    return {dot(d, u), dot(d, v)};
  }
};

const Plane kFlat{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};

Plane tilted(Point o, Point a, Point b) {
  const double la = length(a);
  const Point u{a.x / la, a.y / la, a.z / la};
  const double k = dot(b, u);
  Point v{b.x - k * u.x, b.y - k * u.y, b.z - k * u.z};
  const double lv = length(v);
  v = {v.x / lv, v.y / lv, v.z / lv};
  return {o, u, v};
}

const Plane kTilted = tilted({3, -2, 7}, {1, 2, 0.5}, {-0.3, 0.4, 2});
const Plane kVertical = tilted({0, 0, 0}, {0, 1, 0}, {0, 0, 1});  // the yz plane

struct Polygon {
  Plane plane;
  std::vector<Loop2> loops2;
  std::vector<double> xyz;
  std::vector<std::size_t> loops;
};

Polygon make(const Plane& plane, const std::vector<Loop2>& loops2) {
  Polygon p{plane, loops2, {}, {}};
  for (const Loop2& loop : loops2) {
    for (const auto& q : loop) {
      const Point a = plane.at(q[0], q[1]);
      p.xyz.insert(p.xyz.end(), {a.x, a.y, a.z});
    }
    p.loops.push_back(loop.size());
  }
  return p;
}

double signed_area(const Loop2& loop) {
  double twice = 0;
  for (std::size_t i = 0; i < loop.size(); ++i) {
    const auto& a = loop[i];
    const auto& b = loop[(i + 1) % loop.size()];
    twice += a[0] * b[1] - a[1] * b[0];
  }
  return twice / 2;
}

double orient(const std::array<double, 2>& a, const std::array<double, 2>& b,
              const std::array<double, 2>& c) {
  return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

using Tri2 = std::array<std::array<double, 2>, 3>;

// Whether the interiors of two triangles are disjoint: some edge normal of
// either separates their projections (touching allowed, within `tol`).
bool separated(const Tri2& a, const Tri2& b, double tol) {
  for (const Tri2* t : {&a, &b}) {
    for (std::size_t e = 0; e < 3; ++e) {
      const auto& p = (*t)[e];
      const auto& q = (*t)[(e + 1) % 3];
      const double nx = q[1] - p[1], ny = p[0] - q[0];
      const double len = std::hypot(nx, ny);
      if (len == 0) continue;
      double amin = 1e300, amax = -1e300, bmin = 1e300, bmax = -1e300;
      for (std::size_t i = 0; i < 3; ++i) {
        const double pa = (a[i][0] * nx + a[i][1] * ny) / len;
        const double pb = (b[i][0] * nx + b[i][1] * ny) / len;
        amin = std::min(amin, pa);
        amax = std::max(amax, pa);
        bmin = std::min(bmin, pb);
        bmax = std::max(bmax, pb);
      }
      if (amax <= bmin + tol || bmax <= amin + tol) return true;
    }
  }
  return false;
}

bool strictly_inside(const std::array<double, 2>& p, const Tri2& t, double tol) {
  const double d1 = orient(t[0], t[1], p), d2 = orient(t[1], t[2], p), d3 = orient(t[2], t[0], p);
  return (d1 > tol && d2 > tol && d3 > tol) || (d1 < -tol && d2 < -tol && d3 < -tol);
}

struct Expect {
  double area;             // of the polygon, holes taken out
  long triangles = -1;     // how many, when known
  bool input_only = true;  // every corner a point of the loops
  bool oriented = true;    // all wound as the outline (which has an area)
};

// Runs the tessellator and checks the result by its properties.
void check(Tessellator& tess, const Polygon& poly, const Expect& want) {
  std::vector<std::uint32_t> tri{99, 98, 97};  // cleared by run()
  std::vector<double> extra{5};
  const std::size_t count = poly.xyz.size() / 3;
  ASSERT_TRUE(tess.run(poly.xyz.data(), count, poly.loops, tri, extra));
  ASSERT_EQ(tri.size() % 3, 0u);
  ASSERT_EQ(extra.size() % 3, 0u);
  const std::size_t total = count + extra.size() / 3;
  if (want.input_only) {
    EXPECT_TRUE(extra.empty());
  }
  if (want.triangles >= 0) {
    EXPECT_EQ(static_cast<long>(tri.size() / 3), want.triangles);
  }

  double scale = 0;
  for (const double c : poly.xyz) scale = std::max(scale, std::fabs(c));
  const double tol = 1e-9 * std::max(scale, 1.0);
  const double outline_sign = signed_area(poly.loops2.at(0)) > 0 ? 1 : -1;

  std::vector<Tri2> flat;
  double area = 0;
  for (std::size_t i = 0; i < tri.size(); i += 3) {
    Tri2 t;
    Point corner[3];
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t index = tri[i + static_cast<std::size_t>(k)];
      ASSERT_LT(index, total);
      const double* p = index < count ? &poly.xyz[3 * index] : &extra[3 * (index - count)];
      corner[k] = {p[0], p[1], p[2]};
      t[static_cast<std::size_t>(k)] = poly.plane.in_plane(p);
      // Every corner lies in the polygon's plane.
      const Point d{p[0] - poly.plane.o.x, p[1] - poly.plane.o.y, p[2] - poly.plane.o.z};
      EXPECT_NEAR(dot(d, cross(poly.plane.u, poly.plane.v)), 0, tol);
    }
    EXPECT_FALSE(tri[i] == tri[i + 1] || tri[i + 1] == tri[i + 2] || tri[i] == tri[i + 2]);
    // Area in space, and the same turning sense as the outline.
    const Point e1{corner[1].x - corner[0].x, corner[1].y - corner[0].y, corner[1].z - corner[0].z};
    const Point e2{corner[2].x - corner[0].x, corner[2].y - corner[0].y, corner[2].z - corner[0].z};
    area += length(cross(e1, e2)) / 2;
    if (want.oriented) {
      EXPECT_GE(orient(t[0], t[1], t[2]) * outline_sign, -tol) << "triangle " << i / 3;
    }
    flat.push_back(t);
  }
  EXPECT_NEAR(area, want.area, 1e-9 * want.area);
  for (std::size_t i = 0; i < flat.size(); ++i) {
    const Tri2& a = flat[i];
    for (std::size_t j = i + 1; j < flat.size(); ++j) {
      ASSERT_TRUE(separated(a, flat[j], tol)) << "triangles " << i << " and " << j << " overlap";
    }
    for (std::size_t j = 0; j < flat.size(); ++j) {
      if (j == i) continue;
      const Tri2& b = flat[j];
      const std::array<double, 2> other{(b[0][0] + b[1][0] + b[2][0]) / 3,
                                        (b[0][1] + b[1][1] + b[2][1]) / 3};
      ASSERT_FALSE(strictly_inside(other, a, tol * std::max(scale, 1.0)))
          << "centroid of " << j << " inside " << i;
    }
  }
}

double polygon_area(const std::vector<Loop2>& loops) {
  double a = std::fabs(signed_area(loops.at(0)));
  for (std::size_t i = 1; i < loops.size(); ++i) a -= std::fabs(signed_area(loops[i]));
  return a;
}

Loop2 reversed(Loop2 loop) {
  std::reverse(loop.begin(), loop.end());
  return loop;
}

Loop2 rectangle(double x0, double y0, double x1, double y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

const Loop2 kL = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};

// A comb: a bar along the bottom and `teeth` teeth standing on it.
Loop2 comb(int teeth) {
  Loop2 loop = {{0, 0}, {2.0 * teeth, 0}};
  for (int i = teeth - 1; i >= 0; --i) {
    loop.push_back({2.0 * i + 2, 3});
    loop.push_back({2.0 * i + 1, 3});
    loop.push_back({2.0 * i + 1, 1});
    loop.push_back({2.0 * i, 1});
  }
  return loop;
}

// A star of `points` points around (cx, cy): a reflex corner between each two.
Loop2 star(int points, double cx, double cy, double outer, double inner) {
  Loop2 loop;
  for (int i = 0; i < 2 * points; ++i) {
    const double a = 0.1 + kPi * i / points;
    const double r = i % 2 == 0 ? outer : inner;
    loop.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  return loop;
}

void check_shape(const std::vector<Loop2>& loops, long triangles) {
  Tessellator tess;
  for (const Plane* plane : {&kFlat, &kTilted, &kVertical}) {
    SCOPED_TRACE(plane == &kFlat ? "flat" : plane == &kTilted ? "tilted" : "vertical");
    for (const bool flip : {false, true}) {
      SCOPED_TRACE(flip ? "clockwise" : "counter-clockwise");
      std::vector<Loop2> l = loops;
      if (flip) {
        for (Loop2& loop : l) loop = reversed(loop);
      }
      Expect want{polygon_area(l), triangles, true};
      check(tess, make(*plane, l), want);
    }
  }
}

TEST(Tessellator, ConcaveOutlines) {
  {
    SCOPED_TRACE("L");
    check_shape({kL}, 4);
  }
  {
    SCOPED_TRACE("comb");
    const Loop2 c = comb(25);
    check_shape({c}, static_cast<long>(c.size()) - 2);
  }
  {
    SCOPED_TRACE("star");
    const Loop2 s = star(40, 0.5, -2, 10, 3);
    check_shape({s}, static_cast<long>(s.size()) - 2);
  }
  {
    SCOPED_TRACE("a corner on a straight edge");  // collinear corners stay corners
    check_shape({{{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}}}, 3);
  }
}

// A polygon of n corners and h holes, none touching, takes n + 2h - 2 triangles.
TEST(Tessellator, Holes) {
  {
    SCOPED_TRACE("square with a hole touching nothing");
    check_shape({rectangle(0, 0, 4, 4), reversed(rectangle(1, 1, 2, 3))}, 8);
  }
  {
    SCOPED_TRACE("a hole wound the same way as the outline");
    check_shape({rectangle(0, 0, 4, 4), rectangle(1, 1, 2, 3)}, 8);
  }
  {
    SCOPED_TRACE("two holes");
    check_shape({rectangle(0, 0, 6, 4), reversed(rectangle(1, 1, 2, 3)), rectangle(3, 1, 5, 2)},
                12 + 4 - 2);
  }
  {
    SCOPED_TRACE("concave outline with holes");
    const Loop2 s = star(12, 0, 0, 10, 6);
    check_shape({s, star(5, 0, 0, 3, 1), rectangle(-1, 4, 1, 5)},
                static_cast<long>(s.size() + 10 + 4 + 4 - 2));
  }
  {
    SCOPED_TRACE("comb with a hole in each tooth");
    std::vector<Loop2> loops = {comb(8)};
    for (int i = 0; i < 8; ++i) loops.push_back(rectangle(2 * i + 1.25, 1.5, 2 * i + 1.75, 2.5));
    check_shape(loops, static_cast<long>(comb(8).size() + 8 * 4 + 2 * 8 - 2));
  }
}

TEST(Tessellator, HoleTouchingTheOutlineKeepsInputCorners) {
  Tessellator tess;
  // The hole shares the outline's corner (0, 0), and one corner of another
  // hole lies on the outline's edge.
  const std::vector<Loop2> loops = {
      rectangle(0, 0, 4, 4), {{0, 0}, {1, 2}, {2, 1}}, {{4, 2}, {3, 3}, {3, 1}}};
  for (const Plane* plane : {&kFlat, &kTilted}) {
    check(tess, make(*plane, loops), {16 - 1.5 - 1, -1, true});
  }
}

TEST(Tessellator, RandomSimplePolygonsWithOneTessellator) {
  // Star-shaped polygons of random corners, on random planes, wound either
  // way, through one tessellator: n - 2 triangles each.
  Tessellator tess;
  std::mt19937_64 random(1);
  std::uniform_real_distribution<double> u(0, 1);
  std::uniform_int_distribution<int> corners(3, 60);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    const int n = corners(random);
    std::vector<double> angles;
    for (int i = 0; i < n; ++i) angles.push_back(2 * kPi * u(random));
    std::sort(angles.begin(), angles.end());
    Loop2 loop;
    for (const double a : angles) {
      const double r = 0.2 + 5 * u(random);
      loop.push_back({r * std::cos(a), r * std::sin(a)});
    }
    // Sorted angles only make a simple polygon if no gap reaches half a turn.
    bool simple = true;
    for (int i = 0; i < n; ++i) {
      const double next = i + 1 < n ? angles[static_cast<std::size_t>(i) + 1] : angles[0] + 2 * kPi;
      if (next - angles[static_cast<std::size_t>(i)] >= kPi * 0.9) simple = false;
    }
    if (!simple) continue;
    if (round % 2 == 1) loop = reversed(loop);
    const Plane plane = round % 3 == 0
                            ? kFlat
                            : tilted({u(random), u(random), u(random)},
                                     {u(random) - 0.5, u(random) - 0.5, u(random) - 0.5},
                                     {u(random) - 0.5, u(random) - 0.5, u(random) - 0.5});
    check(tess, make(plane, {loop}), {std::fabs(signed_area(loop)), n - 2, true});
  }
}

TEST(Tessellator, ZeroAreaGivesNoTriangles) {
  Tessellator tess;
  std::vector<std::uint32_t> tri;
  std::vector<double> extra;
  const std::vector<std::vector<double>> shapes = {
      {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0},       // on a line
      {1, 2, 3, 3, 5, 8, 2, 3.5, 5.5, 5, 8, 13},  // on a slanted line
      {1, 1, 1, 1, 1, 1, 1, 1, 1},                // all equal
      {0, 0, 0, 1, 1, 0, 2, 2, 0, 1, 1, 0},       // there and back
      {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0},  // a square twice
  };
  for (const auto& xyz : shapes) {
    const std::size_t n = xyz.size() / 3;
    std::vector<std::size_t> loops{n};
    if (xyz.size() == 24) loops = {4, 4};
    tri.assign(3, 1);
    EXPECT_TRUE(tess.run(xyz.data(), n, loops, tri, extra));
    EXPECT_TRUE(tri.empty());
  }
}

TEST(Tessellator, CrossingEdgesAddPoints) {
  Tessellator tess;
  std::vector<std::uint32_t> tri;
  std::vector<double> extra;
  // A bow tie: its edges cross at (1, 1, 0), which becomes point 4.
  const double bow[] = {0, 0, 0, 2, 2, 0, 2, 0, 0, 0, 2, 0};
  ASSERT_TRUE(tess.run(bow, 4, {4}, tri, extra));
  ASSERT_EQ(extra.size(), 3u);
  EXPECT_DOUBLE_EQ(extra[0], 1);
  EXPECT_DOUBLE_EQ(extra[1], 1);
  EXPECT_DOUBLE_EQ(extra[2], 0);
  ASSERT_EQ(tri.size(), 6u);
  EXPECT_EQ(std::count(tri.begin(), tri.end(), 4u), 2);
  // The same through the property checks, on a tilted plane: two triangles
  // of area 1 each.
  check(tess, make(kTilted, {{{0, 0}, {2, 2}, {2, 0}, {0, 2}}}), {2, 2, false, false});
  // Two overlapping squares as two loops: the odd rule keeps what only one
  // covers.
  check(tess, make(kFlat, {rectangle(0, 0, 2, 2), rectangle(1, 1, 3, 3)}), {6, -1, false});
  // Three edges through the origin: one point there, however many crossings
  // GLU computes at it.
  const double three[] = {-2, -1, 0, 2, 1, 0, 2, -1, 0, -2, 1, 0, -2, 0, 0, 2, 0, 0};
  ASSERT_TRUE(tess.run(three, 6, {6}, tri, extra));
  ASSERT_FALSE(extra.empty());
  int at_origin = 0;
  for (std::size_t i = 0; i < extra.size(); i += 3) {
    if (extra[i] == 0 && extra[i + 1] == 0 && extra[i + 2] == 0) ++at_origin;
    for (std::size_t j = 0; j < i; j += 3) {
      EXPECT_FALSE(extra[i] == extra[j] && extra[i + 1] == extra[j + 1] &&
                   extra[i + 2] == extra[j + 2]);
    }
  }
  EXPECT_EQ(at_origin, 1);
  for (const std::uint32_t index : tri) EXPECT_LT(index, 6 + extra.size() / 3);
  // Numbering continues from `count` even when the loops use fewer points.
  std::vector<double> more(bow, bow + 12);
  more.insert(more.end(), {7, 7, 7, 8, 8, 8});
  ASSERT_TRUE(tess.run(more.data(), 6, {4}, tri, extra));
  EXPECT_EQ(std::count(tri.begin(), tri.end(), 6u), 2);
  EXPECT_EQ(std::count(tri.begin(), tri.end(), 4u), 0);
}

// What the odd winding rule covers, found apart from any tessellator: a
// vertical line meets the edges at heights that, taken in pairs from the
// bottom, bound what is covered. Between two x where an edge ends or two
// cross, each height changes linearly, so the length halfway between them
// integrates the slab exactly.
double odd_area(const std::vector<Loop2>& loops) {
  struct Edge {
    double ax, ay, bx, by;
  };
  std::vector<Edge> edges;
  std::vector<double> xs;
  for (const Loop2& loop : loops) {
    for (std::size_t i = 0; i < loop.size(); ++i) {
      auto a = loop[i], b = loop[(i + 1) % loop.size()];
      if (a[0] == b[0]) continue;  // upright: no width
      if (a[0] > b[0]) std::swap(a, b);
      edges.push_back({a[0], a[1], b[0], b[1]});
      xs.insert(xs.end(), {a[0], b[0]});
    }
  }
  for (std::size_t i = 0; i < edges.size(); ++i) {
    for (std::size_t j = i + 1; j < edges.size(); ++j) {
      const Edge& e = edges[i];
      const Edge& f = edges[j];
      const double dx = e.bx - e.ax, dy = e.by - e.ay, gx = f.bx - f.ax, gy = f.by - f.ay;
      const double den = dx * gy - dy * gx;
      if (den == 0) continue;
      const double t = ((f.ax - e.ax) * gy - (f.ay - e.ay) * gx) / den;
      const double u = ((f.ax - e.ax) * dy - (f.ay - e.ay) * dx) / den;
      if (t > 0 && t < 1 && u > 0 && u < 1) xs.push_back(e.ax + t * dx);
    }
  }
  std::sort(xs.begin(), xs.end());
  double area = 0;
  std::vector<double> ys;
  for (std::size_t k = 0; k + 1 < xs.size(); ++k) {
    const double mid = (xs[k] + xs[k + 1]) / 2;
    if (!(xs[k + 1] > xs[k])) continue;
    ys.clear();
    for (const Edge& e : edges) {
      if (e.ax < mid && mid < e.bx)
        ys.push_back(e.ay + (mid - e.ax) * (e.by - e.ay) / (e.bx - e.ax));
    }
    std::sort(ys.begin(), ys.end());
    for (std::size_t i = 0; i + 1 < ys.size(); i += 2)
      area += (ys[i + 1] - ys[i]) * (xs[k + 1] - xs[k]);
  }
  return area;
}

// The star {n/m} on the unit circle around the origin, flat.
Loop2 star_polygon(int n, int m) {
  Loop2 loop;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * kPi * (i * m % n) / n;
    loop.push_back({std::cos(a), std::sin(a)});
  }
  return loop;
}

// Faces whose edges cross are cut on their crossings, without GLU, where
// every crossing is of two edges alone and every region drawn is convex; GLU
// cuts the others. Either way the triangles cover what the odd rule covers,
// once, and turn as the loops do.
TEST(Tessellator, CrossingFacesCutOnTheirCrossings) {
  struct Case {
    const char* name;
    std::vector<Loop2> loops;
    bool on_crossings;  // cut without GLU
  };
  // A bow tie of unequal halves: as a whole it turns the larger's way.
  const Loop2 bow = {{0, 0}, {3, 3}, {3, 0}, {0, 1}};
  const std::vector<Case> cases = {
      {"bow tie", {bow}, true},
      {"star 5/2", {star_polygon(5, 2)}, true},
      {"star 31/15", {star_polygon(31, 15)}, true},
      {"two triangles across each other",
       {{{0, 0}, {4, 0}, {2, 3.5}}, {{0, 2.3}, {2, -1.2}, {4, 2.3}}},
       true},
      {"a hole across the outline",
       {rectangle(0, 0, 4, 4), reversed(rectangle(1, -1, 3, 5))},
       true},
      {"no crossing", {kL}, false},
      {"halves of one area", {{{0, 0}, {2, 2}, {2, 0}, {0, 2}}}, false},
      {"two squares overlapping at a corner",
       {rectangle(0, 0, 2, 2), rectangle(1, 1, 3, 3)},
       false},
      {"three edges through one point",
       {{{-2, -1}, {2, 1}, {2, -1}, {-2, 1}, {-2, 0}, {2, 0}}},
       false},
      {"a corner on another edge", {bow, {{1, 1}, {3, 1}, {3, 3}}}, false},
      {"two corners at one point", {bow, {{2, 0}, {3, -1}, {3, 1}}}, false},
      {"edges along one line", {bow, {{0.5, 0.5}, {1.5, 1.5}, {0, 3}}}, false},
      {"loops apart", {bow, rectangle(5, 5, 6, 6)}, false},
      {"a region drawn that is not convex", {kL, rectangle(0.25, 1.5, 0.75, 3)}, false},
  };
  Tessellator tess;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Plane* plane : {&kFlat, &kTilted, &kVertical}) {
      for (const bool flip : {false, true}) {
        std::vector<Loop2> loops = c.loops;
        if (flip) {
          for (Loop2& loop : loops) loop = reversed(loop);
        }
        const Polygon poly = make(*plane, loops);
        std::vector<std::uint32_t> tri;
        std::vector<double> extra;
        ASSERT_EQ(cut_at_crossings(poly.xyz.data(), poly.xyz.size() / 3, poly.loops, tri, extra),
                  c.on_crossings);
        if (c.on_crossings) {
          check(tess, poly, {odd_area(loops), -1, false, loops.size() == 1});
        } else {
          // GLU weighs the ends of crossing edges in single precision: its
          // crossing points are good to about 1e-7 only.
          ASSERT_TRUE(tess.run(poly.xyz.data(), poly.xyz.size() / 3, poly.loops, tri, extra));
          double area = 0;
          for (std::size_t t = 0; t < tri.size(); t += 3) {
            Point p[3];
            for (std::size_t k = 0; k < 3; ++k) {
              const std::size_t i = tri[t + k];
              const std::size_t n = poly.xyz.size() / 3;
              const double* q = i < n ? &poly.xyz[3 * i] : &extra[3 * (i - n)];
              p[k] = {q[0], q[1], q[2]};
            }
            area += length(cross({p[1].x - p[0].x, p[1].y - p[0].y, p[1].z - p[0].z},
                                 {p[2].x - p[0].x, p[2].y - p[0].y, p[2].z - p[0].z})) /
                    2;
          }
          EXPECT_NEAR(area, odd_area(loops), 1e-6 * odd_area(loops));
        }
      }
    }
  }
}

// Loops through points in convex position cross in regions that are all
// convex: each is cut on its crossings, as the odd rule covers it.
TEST(Tessellator, RandomCrossingLoopsCutOnTheirCrossings) {
  Tessellator tess;
  std::mt19937_64 random(29);
  std::uniform_real_distribution<double> u(0, 1);
  int taken = 0, crossing = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const int n = 4 + static_cast<int>(random() % 37);
    std::vector<double> angles;
    for (int i = 0; i < n; ++i) angles.push_back(2 * kPi * u(random));
    std::shuffle(angles.begin(), angles.end(), random);
    Loop2 loop;
    for (const double a : angles) loop.push_back({3 * std::cos(a) + 1, 3 * std::sin(a) - 2});
    const Plane plane = tilted({u(random), u(random), u(random)},
                               {u(random) - 0.5, u(random) - 0.5, u(random) - 0.5},
                               {u(random) - 0.5, u(random) - 0.5, u(random) - 0.5});
    const Polygon poly = make(plane, {loop});
    std::vector<std::uint32_t> tri;
    std::vector<double> extra;
    const bool crosses = count_crossings(poly.xyz.data(), poly.loops, 1u << 20) > 0;
    crossing += crosses;
    taken += cut_at_crossings(poly.xyz.data(), poly.xyz.size() / 3, poly.loops, tri, extra);
    check(tess, poly, {odd_area({loop}), -1, false, true});
  }
  EXPECT_GT(crossing, 250);
  EXPECT_GE(taken, crossing - 3);
}

// The regular star polygon {n/m} (every m-th of n points on a circle) on the
// plane z = x + y: its edges cross n (m - 1) times.
std::vector<double> star(int n, int m) {
  std::vector<double> xyz;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * M_PI * (i * m % n) / n;
    xyz.insert(xyz.end(), {std::cos(a), std::sin(a), std::cos(a) + std::sin(a)});
  }
  return xyz;
}

TEST(Crossings, Counted) {
  struct Shape {
    const char* name;
    std::vector<double> xyz;
    std::vector<std::size_t> loops;
    std::uint64_t crossings;
  };
  const std::vector<Shape> shapes = {
      {"star 5/2", star(5, 2), {5}, 5},
      {"star 7/2", star(7, 2), {7}, 7},
      {"star 7/3", star(7, 3), {7}, 14},
      {"star 9/4", star(9, 4), {9}, 27},
      {"bow tie", {0, 0, 0, 2, 2, 0, 2, 0, 0, 0, 2, 0}, {4}, 1},
      {"two overlapping squares",
       {0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2, 0, 1, 1, 0, 3, 1, 0, 3, 3, 0, 1, 3, 0},
       {4, 4},
       2},
      {"square with a hole",
       {0, 0, 0, 4, 0, 0, 4, 4, 0, 0, 4, 0, 1, 1, 0, 1, 2, 0, 2, 2, 0, 2, 1, 0},
       {4, 4},
       0},
      {"hole touching the outline at a corner",
       {0, 0, 0, 4, 0, 0, 4, 4, 0, 0, 4, 0, 0, 0, 0, 1, 2, 0, 2, 1, 0},
       {4, 3},
       0},
      {"edges along one line", {0, 0, 0, 2, 0, 0, 1, 0, 0, 3, 0, 0, 3, 1, 0}, {5}, 0},
      {"vertical plane", {0, 0, 0, 0, 2, 2, 0, 2, 0, 0, 0, 2}, {4}, 1},
  };
  for (const Shape& s : shapes) {
    EXPECT_EQ(count_crossings(s.xyz.data(), s.loops, 1000), s.crossings) << s.name;
  }
  // Holes that all end at one corner of the outline touch, and cross nothing.
  std::vector<double> fan = {0, 0, 0, 400, 0, 0, 400, 400, 0, 0, 400, 0};
  std::vector<std::size_t> fan_loops = {4};
  for (int k = 0; k < 400; ++k) {
    const double a = M_PI / 2 * k / 400, b = a + M_PI / 2 / 800;
    fan.insert(fan.end(), {0, 0, 0, 300 * std::cos(a), 300 * std::sin(a), 0, 300 * std::cos(b),
                           300 * std::sin(b), 0});
    fan_loops.push_back(3);
  }
  EXPECT_EQ(count_crossings(fan.data(), fan_loops, 1000), 0u);
  // A star behind thousands of long strokes that overlap along one axis is
  // still found: the sweep goes across the strokes.
  std::vector<double> strokes;
  for (int k = 0; k < 6000; ++k) {
    strokes.insert(strokes.end(),
                   {0, 2.0 * k, 0, 1e4, 2.0 * k, 0, 1e4, 2.0 * k + 1, 0, 1, 2.0 * k + 1, 0});
  }
  strokes.insert(strokes.end(), {-1, 12000, 0, -1, 0, 0});  // the spine that closes the comb
  const std::size_t stroke_points = strokes.size() / 3;
  std::vector<double> padded = strokes;
  // The star lies beyond the strokes' ends, where a sweep along them comes
  // last.
  std::vector<double> hidden = star(401, 200);
  for (std::size_t i = 0; i < hidden.size(); i += 3) {
    hidden[i] = 2e4 + 100 * hidden[i];
    hidden[i + 1] *= 100;
    hidden[i + 2] = 0;
  }
  padded.insert(padded.end(), hidden.begin(), hidden.end());
  EXPECT_EQ(count_crossings(strokes.data(), {stroke_points}, 1000), 0u);
  EXPECT_GT(count_crossings(padded.data(), {stroke_points, 401}, 1000), 1000u);
  // Counting stops once it passes `stop`.
  const std::vector<double> many = star(101, 50);
  EXPECT_EQ(count_crossings(many.data(), {101}, 10), 11u);
  EXPECT_EQ(count_crossings(many.data(), {101}, 100000), 101u * 49u);
  // What is not finite counts nothing (the tessellator refuses it anyway).
  std::vector<double> nan = star(5, 2);
  nan[4] = std::nan("");
  EXPECT_EQ(count_crossings(nan.data(), {5}, 1000), 0u);
}

// Every pair of edges looked at: the counts the sweep must match. Products of
// the coordinates used below are exact in doubles (or, for the generic ones,
// nowhere near a tie), so comparing them decides the sides exactly.
Tangles tangles_by_pairs(const std::vector<std::array<double, 2>>& points,
                         const std::vector<std::size_t>& loops) {
  using P = std::array<double, 2>;
  std::vector<std::array<P, 2>> edges;
  std::size_t first = 0;
  for (const std::size_t n : loops) {
    for (std::size_t i = 0; i < n; ++i) {
      const P& a = points[first + i];
      const P& b = points[first + (i + 1) % n];
      if (a != b) edges.push_back({a, b});
    }
    first += n;
  }
  const auto side = [](const P& a, const P& b, const P& c) {
    const double l = (b[0] - a[0]) * (c[1] - a[1]), r = (b[1] - a[1]) * (c[0] - a[0]);
    return (l > r) - (l < r);
  };
  Tangles found;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    for (std::size_t j = i + 1; j < edges.size(); ++j) {
      const auto& e = edges[i];
      const auto& f = edges[j];
      const int s1 = side(e[0], e[1], f[0]), s2 = side(e[0], e[1], f[1]);
      if (s1 * s2 < 0 && side(f[0], f[1], e[0]) * side(f[0], f[1], e[1]) < 0) ++found.crossings;
      if (s1 == 0 && s2 == 0) {
        // Along one line: do the spans overlap, along x, or along y when
        // upright?
        const std::size_t k = e[0][0] != e[1][0] ? 0 : 1;
        const double lo = std::max(std::min(e[0][k], e[1][k]), std::min(f[0][k], f[1][k]));
        const double hi = std::min(std::max(e[0][k], e[1][k]), std::max(f[0][k], f[1][k]));
        if (lo < hi) ++found.overlaps;
      }
    }
  }
  return found;
}

TEST(Crossings, AgreeWithEveryPairOnRandomPolygons) {
  std::mt19937_64 random(19);
  enum Kind { kWhole, kQuarters, kGeneric, kShared };
  for (int round = 0; round < 4000; ++round) {
    const Kind kind = static_cast<Kind>(round % 4);
    SCOPED_TRACE("round " + std::to_string(round));
    // Few distinct values make shared points, upright and level edges, edges
    // along one line and many edges through one point.
    std::uniform_int_distribution<int> small(0, kind == kWhole ? 5 : 12);
    std::uniform_real_distribution<double> real(-1, 1);
    const double scale = std::ldexp(1.0, static_cast<int>(random() % 40) - 20);
    std::vector<std::array<double, 2>> pool;
    for (int i = 0; i < 6; ++i) pool.push_back({scale * real(random), scale * real(random)});
    const auto point = [&]() -> std::array<double, 2> {
      switch (kind) {
        case kWhole:
          return {static_cast<double>(small(random)), static_cast<double>(small(random))};
        case kQuarters:
          return {small(random) / 4.0 - 1.25, small(random) / 4.0 + 0.5};
        case kGeneric:
          return {scale * real(random), scale * real(random)};
        default:
          return pool[random() % pool.size()];
      }
    };
    std::vector<std::array<double, 2>> points;
    std::vector<std::size_t> loops(1 + random() % 4);
    for (std::size_t& n : loops) {
      n = 2 + random() % 12;
      for (std::size_t i = 0; i < n; ++i) points.push_back(point());
    }
    const bool upright_plane = round % 8 >= 4;  // seen across x rather than z
    std::vector<double> xyz;
    for (const auto& p : points) {
      if (upright_plane)
        xyz.insert(xyz.end(), {0.0, p[0], p[1]});
      else
        xyz.insert(xyz.end(), {p[0], p[1], 0.0});
    }
    const Tangles want = tangles_by_pairs(points, loops);
    ASSERT_EQ(count_crossings(xyz.data(), loops, 1u << 30), want.crossings);
    const Tangles both = count_tangles(xyz.data(), loops, 1u << 30);
    ASSERT_EQ(both.crossings, want.crossings);
    ASSERT_EQ(both.overlaps, want.overlaps) << [&] {
      std::string t;
      for (const std::size_t n : loops) t += std::to_string(n) + " ";
      for (const auto& p : points)
        t += "(" + std::to_string(p[0]) + "," + std::to_string(p[1]) + ") ";
      return t;
    }();
    const std::uint64_t stop = random() % (want.crossings + 2);
    ASSERT_EQ(count_crossings(xyz.data(), loops, stop), std::min(want.crossings, stop + 1));
    const std::uint64_t total = want.crossings + want.overlaps;
    const std::uint64_t stop_both = random() % (total + 2);
    const Tangles stopped = count_tangles(xyz.data(), loops, stop_both);
    ASSERT_EQ(stopped.crossings + stopped.overlaps, std::min(total, stop_both + 1));
  }
}

TEST(Crossings, NoBudgetToSpend) {
  // Thousands of long edges, every one spanning most of the face along both
  // axes and none crossing another: a zigzag, closed along its left side.
  std::vector<double> zigzag;
  for (int k = 0; k <= 6000; ++k) {
    if (k % 2 == 0)
      zigzag.insert(zigzag.end(), {0, static_cast<double>(k), 0});
    else
      zigzag.insert(zigzag.end(), {1e5, 1e5 + k, 0});
  }
  const std::size_t corners = zigzag.size() / 3;
  EXPECT_EQ(count_crossings(zigzag.data(), {corners}, 1u << 30), 0u);
  // A star past the zigzag's end along both axes, where any sweep gets last.
  const auto with_star = [&](int n, int m) {
    std::vector<double> face = zigzag;
    const std::vector<double> s = star(n, m);
    for (std::size_t i = 0; i < s.size(); i += 3) {
      face.insert(face.end(), {3e5 + 1e4 * s[i], 3e5 + 1e4 * s[i + 1], 0});
    }
    return face;
  };
  const std::vector<double> finding = with_star(1201, 600);  // 1201 * 599 crossings
  EXPECT_EQ(count_crossings(finding.data(), {corners, 1201}, 2000), 2001u);
  const std::vector<double> small = with_star(7, 3);
  EXPECT_EQ(count_crossings(small.data(), {corners, 7}, 1u << 30), 14u);
  // The same zigzag's strokes crossed by one long edge each: every crossing
  // is counted, well past the 16 million pairs an earlier counter gave up at.
  std::vector<double> crossed = zigzag;
  crossed.insert(crossed.end(), {5e4, -1e5, 0, 5e4 + 1, 3e5, 0, 5e4 + 2, -1e5, 0});
  EXPECT_EQ(count_crossings(crossed.data(), {corners, 3}, 1u << 30), 2u * 6000u);
}

TEST(Crossings, OverlapsCounted) {
  struct Shape {
    const char* name;
    std::vector<double> xyz;
    std::vector<std::size_t> loops;
    std::uint64_t overlaps;
  };
  const std::vector<double> triangle = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  std::vector<double> three = triangle;
  for (int k = 0; k < 2; ++k) three.insert(three.end(), triangle.begin(), triangle.end());
  const std::vector<Shape> shapes = {
      {"three alike triangles", three, {3, 3, 3}, 9},
      {"edges along one line", {0, 0, 0, 2, 0, 0, 1, 0, 0, 3, 0, 0, 3, 1, 0}, {5}, 3},
      {"end to end", {0, 0, 0, 1, 0, 0, 2, 0, 0, 1, 1, 0}, {4}, 0},
      {"upright, end to end and overlapping",
       {0, 0, 0, 0, 2, 0, 1, 1, 0, 0, 2, 0, 0, 4, 0, -1, 3, 0, 0, 3, 0, 0, 5, 0, 1, 5, 0},
       {3, 3, 3},
       1},
  };
  for (const Shape& s : shapes) {
    const Tangles t = count_tangles(s.xyz.data(), s.loops, 1000);
    EXPECT_EQ(t.crossings, 0u) << s.name;
    EXPECT_EQ(t.overlaps, s.overlaps) << s.name;
  }
  // Thousands of alike loops: counting stops at the limit.
  std::vector<double> many;
  for (int k = 0; k < 8000; ++k) many.insert(many.end(), triangle.begin(), triangle.end());
  const Tangles t = count_tangles(many.data(), std::vector<std::size_t>(8000, 3), 2000);
  EXPECT_EQ(t.crossings + t.overlaps, 2001u);
}

TEST(CancelRepeatedLoops, Table) {
  using Loop3 = std::vector<std::array<double, 2>>;
  const Loop3 a = {{0, 0}, {4, 0}, {4, 3}, {1, 2}};
  const Loop3 a_rotated = {{4, 3}, {1, 2}, {0, 0}, {4, 0}};
  const Loop3 a_reversed = {{1, 2}, {4, 3}, {4, 0}, {0, 0}};
  const Loop3 a_crossed = {{0, 0}, {4, 3}, {4, 0}, {1, 2}};  // the same points, another order
  const Loop3 a_moved = {{0, 0}, {4, 0}, {4, 3}, {1, 2.5}};
  const Loop3 b = {{5, 5}, {6, 5}, {6, 6}};
  const Loop3 b_first_twice = {{5, 5}, {5, 5}, {6, 5}, {6, 6}};
  struct Case {
    const char* name;
    std::vector<Loop3> loops;
    std::vector<std::size_t> kept;  // which loops stay, in order
  };
  const std::vector<Case> cases = {
      {"a pair", {a, a}, {}},
      {"a pair beside another loop", {b, a, a}, {0}},
      {"three alike leave the first", {a, b, a, a}, {0, 1}},
      {"four alike", {a, a, a_rotated, a_reversed}, {}},
      {"rotated", {a, a_rotated}, {}},
      {"reversed", {a_reversed, b, a}, {1}},
      {"two pairs", {a, b, b, a_rotated}, {}},
      {"same points in another order", {a, a_crossed}, {0, 1}},
      {"one point moved", {a, a_moved}, {0, 1}},
      {"a point repeated", {b, b_first_twice}, {0, 1}},
      {"unrelated", {a, b}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> xyz;
    std::vector<std::size_t> loops, corner_map;
    for (const Loop3& loop : c.loops) {
      for (const auto& p : loop) {
        xyz.insert(xyz.end(), {p[0], p[1], 7});
        corner_map.push_back(corner_map.size() + 100);
      }
      loops.push_back(loop.size());
    }
    std::vector<double> want_xyz;
    std::vector<std::size_t> want_loops, want_map;
    std::size_t first = 0, l = 0;
    for (const Loop3& loop : c.loops) {
      if (std::find(c.kept.begin(), c.kept.end(), l) != c.kept.end()) {
        want_xyz.insert(want_xyz.end(), xyz.begin() + 3 * static_cast<long>(first),
                        xyz.begin() + 3 * static_cast<long>(first + loop.size()));
        for (std::size_t k = 0; k < loop.size(); ++k) want_map.push_back(first + k + 100);
        want_loops.push_back(loop.size());
      }
      first += loop.size();
      ++l;
    }
    EXPECT_EQ(cancel_repeated_loops(xyz, loops, corner_map), c.loops.size() - c.kept.size());
    EXPECT_EQ(xyz, want_xyz);
    EXPECT_EQ(loops, want_loops);
    EXPECT_EQ(corner_map, want_map);
  }
  // A face of thousands of alike loops comes to nothing, or to one loop.
  for (const std::size_t n : {8000u, 8001u}) {
    std::vector<double> xyz;
    for (std::size_t k = 0; k < n; ++k) xyz.insert(xyz.end(), {0, 0, 0, 1, 0, 0, 0, 1, 0});
    std::vector<std::size_t> loops(n, 3), corner_map(3 * n, 0);
    EXPECT_EQ(cancel_repeated_loops(xyz, loops, corner_map), n / 2 * 2);
    EXPECT_EQ(loops.size(), n % 2);
    EXPECT_EQ(xyz.size(), 9 * (n % 2));
  }
  // What cannot be ordered is left alone.
  std::vector<double> xyz = {0, 0, 0, 1, std::nan(""), 0, 0, 1, 0};
  xyz.insert(xyz.end(), xyz.begin(), xyz.end());
  std::vector<std::size_t> loops = {3, 3}, corner_map(6, 0);
  EXPECT_EQ(cancel_repeated_loops(xyz, loops, corner_map), 0u);
  EXPECT_EQ(loops.size(), 2u);
}

TEST(Tessellator, DegenerateInput) {
  Tessellator tess;
  std::vector<std::uint32_t> tri;
  std::vector<double> extra;
  const double square[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 5, 5, 0, 6, 6, 0, 7, 7, 0};
  // Nothing at all.
  EXPECT_TRUE(tess.run(square, 0, {}, tri, extra));
  EXPECT_TRUE(tri.empty());
  EXPECT_TRUE(tess.run(nullptr, 0, {}, tri, extra));
  EXPECT_TRUE(tess.run(square, 7, {0, 0}, tri, extra));
  EXPECT_TRUE(tri.empty());
  // Loops of 1 and 2 points enclose nothing, alone or beside a square.
  EXPECT_TRUE(tess.run(square, 7, {1, 2}, tri, extra));
  EXPECT_TRUE(tri.empty());
  ASSERT_TRUE(tess.run(square, 7, {4, 0, 1, 2}, tri, extra));
  EXPECT_EQ(tri.size(), 6u);
  ASSERT_TRUE(tess.run(square, 7, {0, 4, 1, 2}, tri, extra));
  EXPECT_EQ(tri.size(), 6u);
  EXPECT_TRUE(extra.empty());
  // Loops that want more points than there are.
  tri.assign(3, 0);
  EXPECT_FALSE(tess.run(square, 4, {4, 1}, tri, extra));
  EXPECT_TRUE(tri.empty());
  EXPECT_FALSE(tess.run(square, 7, {4, 4}, tri, extra));
  // Coordinates GLU cannot take.
  double bad[] = {0, 0, 0, 1, 0, 0, 1, 1, 0};
  bad[4] = std::nan("");
  EXPECT_FALSE(tess.run(bad, 3, {3}, tri, extra));
  bad[4] = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(tess.run(bad, 3, {3}, tri, extra));
  bad[4] = 1e200;  // beyond GLU's 1e150
  EXPECT_FALSE(tess.run(bad, 3, {3}, tri, extra));
  EXPECT_TRUE(tri.empty());
  const double far[] = {0, 0, 1e151, 1, 0, 1e151, 0, 1, 1e151};  // a plain triangle, but far
  EXPECT_FALSE(tess.run(far, 3, {3}, tri, extra));
  const double near_enough[] = {0, 0, 1e150, 1, 0, 1e150, 0, 1, 1e150};
  EXPECT_TRUE(tess.run(near_enough, 3, {3}, tri, extra));
  EXPECT_EQ(tri.size(), 3u);
  // A non-finite point outside every loop does not matter.
  ASSERT_TRUE(tess.run(bad, 3, {}, tri, extra));
  // And after all that the tessellator still works.
  check(tess, make(kTilted, {kL}), {3, 4, true});
}

TEST(Tessellator, ReuseGivesTheSameAsAFreshOne) {
  Tessellator reused;
  std::vector<std::uint32_t> tri, fresh_tri;
  std::vector<double> extra, fresh_extra;
  const std::vector<std::vector<Loop2>> shapes = {{kL},
                                                  {comb(5)},
                                                  {rectangle(0, 0, 4, 4), rectangle(1, 1, 2, 2)},
                                                  {{{0, 0}, {2, 2}, {2, 0}, {0, 2}}},
                                                  {star(7, 1, 1, 3, 1)}};
  for (int round = 0; round < 2000; ++round) {
    const Polygon p = make(kTilted, shapes[static_cast<std::size_t>(round) % shapes.size()]);
    ASSERT_TRUE(reused.run(p.xyz.data(), p.xyz.size() / 3, p.loops, tri, extra));
    if (round < 2 * static_cast<int>(shapes.size())) {
      Tessellator fresh;
      ASSERT_TRUE(fresh.run(p.xyz.data(), p.xyz.size() / 3, p.loops, fresh_tri, fresh_extra));
      EXPECT_EQ(tri, fresh_tri);
      EXPECT_EQ(extra, fresh_extra);
    }
    ASSERT_FALSE(tri.empty());
  }
}

// Triangles and convex quadrilaterals are cut without GLU; the others go
// through it. Both ways must meet the same checks.
TEST(Tessellator, TrianglesAndQuadrilaterals) {
  const std::vector<std::pair<const char*, Loop2>> shapes = {
      {"triangle", {{0, 0}, {1, 0}, {0, 1}}},
      {"convex quadrilateral", {{0, 0}, {3, 0}, {4, 2}, {-1, 1}}},
      {"dart", {{0, 0}, {2, 1}, {4, 0}, {2, 3}}},
      {"three in a line", {{0, 0}, {1, 0}, {2, 0}, {1, 1}}},
      {"thin sliver", {{0, 0}, {1, 0}, {2, 1e-9}, {1, 1}}},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.first);
    check_shape({shape.second}, 1 + (shape.second.size() == 4 ? 1 : 0));
  }
  {
    SCOPED_TRACE("a repeated corner");
    check_shape({{{0, 0}, {1, 0}, {1, 0}, {0, 1}}}, 1);
  }
  // Their winding follows the loop's.
  Tessellator tess;
  std::vector<std::uint32_t> tri;
  std::vector<double> extra;
  const double ccw[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  ASSERT_TRUE(tess.run(ccw, 3, {3}, tri, extra));
  ASSERT_EQ(tri.size(), 3u);
  EXPECT_EQ((tri[1] + 3 - tri[0]) % 3, 1u);
  const double cw[] = {0, 0, 0, 0, 1, 0, 1, 0, 0};
  ASSERT_TRUE(tess.run(cw, 3, {3}, tri, extra));
  ASSERT_EQ(tri.size(), 3u);
  EXPECT_EQ((tri[1] + 3 - tri[0]) % 3, 1u);
  // A quadrilateral off its plane: two triangles on its four points, both
  // facing the way of its (Newell) normal, +z here.
  const double bent[] = {0, 0, 0, 1, 0, 0, 1, 1, 0.5, 0, 1, 0};
  ASSERT_TRUE(tess.run(bent, 4, {4}, tri, extra));
  ASSERT_EQ(tri.size(), 6u);
  std::vector<std::uint32_t> used(tri);
  std::sort(used.begin(), used.end());
  EXPECT_EQ(used.front(), 0u);
  EXPECT_EQ(used.back(), 3u);
  EXPECT_EQ(std::unique(used.begin(), used.end()) - used.begin(), 4);
  for (std::size_t i = 0; i < 6; i += 3) {
    const double* a = bent + 3 * tri[i];
    const double* b = bent + 3 * tri[i + 1];
    const double* c = bent + 3 * tri[i + 2];
    const Point n =
        cross({b[0] - a[0], b[1] - a[1], b[2] - a[2]}, {c[0] - a[0], c[1] - a[1], c[2] - a[2]});
    EXPECT_GT(n.z, 0);
  }
  // A triangle among loops too short to count, and after other points.
  const double later[] = {9, 9, 9, 9, 9, 9, 0, 0, 0, 0, 1, 0, 1, 0, 0};
  ASSERT_TRUE(tess.run(later, 5, {1, 1, 3}, tri, extra));
  ASSERT_EQ(tri.size(), 3u);
  std::vector<std::uint32_t> corners(tri);
  std::sort(corners.begin(), corners.end());
  EXPECT_EQ(corners, (std::vector<std::uint32_t>{2, 3, 4}));
}

TEST(Tessellator, RandomQuadrilaterals) {
  Tessellator tess;
  std::mt19937_64 random(17);
  std::uniform_real_distribution<double> u(-1, 1);
  int simple = 0;
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE(round);
    Loop2 loop;
    for (int i = 0; i < 4; ++i) loop.push_back({u(random), u(random)});
    // A quadrilateral is simple unless one pair of opposite edges crosses.
    const auto crosses = [](const std::array<double, 2>& a, const std::array<double, 2>& b,
                            const std::array<double, 2>& c, const std::array<double, 2>& d) {
      return orient(a, b, c) * orient(a, b, d) < 0 && orient(c, d, a) * orient(c, d, b) < 0;
    };
    if (crosses(loop[0], loop[1], loop[2], loop[3]) || crosses(loop[1], loop[2], loop[3], loop[0]))
      continue;
    ++simple;
    const Plane plane = round % 2 == 0 ? kFlat
                                       : tilted({u(random), u(random), u(random)},
                                                {u(random), u(random), u(random)},
                                                {u(random), u(random), u(random)});
    check(tess, make(plane, {loop}), {std::fabs(signed_area(loop)), 2, true});
  }
  EXPECT_GT(simple, 1000);
}

// The checks above must see an overlap when there is one.
TEST(TessellationChecks, SeeOverlaps) {
  const Tri2 a = {{{0, 0}, {2, 0}, {0, 2}}};
  const Tri2 sharing_an_edge = {{{2, 0}, {0, 2}, {2, 2}}};
  const Tri2 crossing = {{{1, -1}, {1, 3}, {3, 1}}};
  const Tri2 inside = {{{0.2, 0.2}, {0.5, 0.2}, {0.2, 0.5}}};
  EXPECT_TRUE(separated(a, sharing_an_edge, 1e-12));
  EXPECT_FALSE(separated(a, crossing, 1e-12));
  EXPECT_FALSE(separated(a, inside, 1e-12));
  EXPECT_TRUE(strictly_inside({0.3, 0.3}, a, 1e-12));
  EXPECT_FALSE(strictly_inside({1, 1}, a, 1e-12));  // on the edge
  EXPECT_FALSE(strictly_inside({4.0 / 3, 4.0 / 3}, a, 1e-12));
}

TEST(Tessellator, LargePolygon) {
  // A star of 2000 corners in one go.
  Tessellator tess;
  const Loop2 s = star(1000, 0, 0, 100, 60);
  check(tess, make(kTilted, {s}), {std::fabs(signed_area(s)), 1998, true});
}

}  // namespace
}  // namespace trisplit::rib
