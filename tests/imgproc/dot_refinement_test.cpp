// Dot refinement from edge gradients (RefineDots) against the renderer's exact truth: accuracy on
// plates and trackers, an exact ellipse, and every kind of dot it must refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <tuple>
#include <utility>

#include "imgproc/DualConicFit.h"
#include "imgproc/EdgeBand.h"
#include "native64/CentreBias.h"
#include "native64/DotRefinement.h"
#include "native64/ImageProcessor.h"
#include "synth/Camera.h"
#include "synth/Renderer.h"
#include "synth/Scenes.h"
#include "synth/StereoRig.h"
#include "synth/Target.h"

namespace {

using Oskelo::CV::Native64::DotRefinementOptions;
using Oskelo::CV::Native64::ImageProcessor;
using Oskelo::CV::Native64::RefinedDot;
using Oskelo::CV::Native64::RefineDots;
namespace n64 = Oskelo::CV::Native64;

constexpr int kHalfwayThreshold = 120;  // between the renderer's dot (40) and box (200) levels

struct ErrorStats {
  double sumSquares = 0.0;
  double max = 0.0;
  int count = 0;
  void Add(double error) {
    sumSquares += error * error;
    max = std::max(max, error);
    ++count;
  }
  double Rms() const { return count > 0 ? std::sqrt(sumSquares / count) : 0.0; }
};

int NearestDot(const std::vector<synth::DotTruth>& truth, const cv::Point2d& p) {
  int best = -1;
  double bestDistance = 0.0;
  for (int i = 0; i < static_cast<int>(truth.size()); ++i) {
    const double d = cv::norm(truth[i].areaCentroid - p);
    if (best < 0 || d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  return best;
}

// The plate detected as the calibration detects it (state 4, the halfway threshold).
bool DetectPlate(const cv::Mat& image, std::vector<cv::Point2d>& centres) {
  ImageProcessor detector;
  auto& s = *detector.settings;
  s.dotDiameter = 15.0;
  s.imageRect = cv::Rect(0, 0, image.cols, image.rows);
  s.dotCount = 117;
  s.dotSpacing = 30.0;
  s.gridColumns = 9;
  s.gridRows = 13;
  s.thresholdState = 4;
  s.threshold = kHalfwayThreshold;
  return detector.FindTargets(image.data, centres) && centres.size() == 117;
}

// Grey and refined centres of every detected dot against the area centroids, and the refined
// centres less their outline bias (from the true camera and pose) against the projected centres.
struct Comparison {
  ErrorStats grey, refined, corrected;
  int flagged = 0;
};

// The outline bias of each of the target's dots, from the true camera and pose.
std::vector<cv::Point2d> TrueBias(const synth::Camera& camera, const synth::PlacedTarget& placed) {
  std::vector<cv::Point3d> dots;
  for (const cv::Point2d& d : placed.target.dots) dots.emplace_back(d.x, d.y, 0.0);
  return n64::OutlineCentreBias(
      cv::Mat(camera.K), cv::Mat(camera.distortion).clone(),
      camera.camera_from_world_R * placed.world_from_target_R,
      camera.camera_from_world_R * placed.world_from_target_t + camera.camera_from_world_t, dots,
      0.5 * placed.target.dotDiameter);
}

void Compare(const std::vector<cv::Point2d>& centres, const std::vector<RefinedDot>& refined,
             const synth::Camera& camera, const synth::PlacedTarget& placed,
             const std::vector<synth::DotTruth>& truth, Comparison& out) {
  ASSERT_EQ(refined.size(), centres.size());
  const std::vector<cv::Point2d> bias = TrueBias(camera, placed);
  for (std::size_t i = 0; i < centres.size(); ++i) {
    const int dot = NearestDot(truth, centres[i]);
    out.grey.Add(cv::norm(truth[dot].areaCentroid - centres[i]));
    out.refined.Add(cv::norm(truth[dot].areaCentroid - refined[i].centre));
    out.corrected.Add(cv::norm(truth[dot].projectedCentre - (refined[i].centre - bias[dot])));
    if (refined[i].flags != 0) ++out.flagged;
  }
}

DotRefinementOptions FittingGreyLevels() {
  DotRefinementOptions options;
  options.fitGreyLevels = true;
  return options;
}

// Renders `views` plate views of the pose seed `poseSeed` with `render` (view k with noise seed
// firstNoiseSeed + k), detects them and compares grey and refined centres with the truth; those
// refined with the grey-level fit too into `fitted`, when given.
void ComparePlateViews(int views, std::uint64_t poseSeed, std::uint64_t firstNoiseSeed,
                       synth::RenderSettings render, Comparison& out,
                       Comparison* fitted = nullptr) {
  const synth::Camera camera = synth::StereoRig::Default().left;
  std::uint64_t view = 0;
  for (const synth::PlacedTarget& pose :
       synth::PlateViews(camera, views, poseSeed, 1000.0, 3500.0)) {
    render.seed = firstNoiseSeed + view++;
    const synth::Rendering frame = synth::Render(camera, {pose}, render);
    std::vector<cv::Point2d> centres;
    ASSERT_TRUE(DetectPlate(frame.image, centres)) << "seed " << poseSeed << " view " << view;
    Compare(centres, RefineDots(frame.image, centres), camera, pose, frame.truth[0], out);
    if (fitted)
      Compare(centres, RefineDots(frame.image, centres, FittingGreyLevels()), camera, pose,
              frame.truth[0], *fitted);
  }
}

}  // namespace

// Measured on the renderer's defaults (noise 1.5, blur 0.7, 16 x 16 samples per pixel, which
// leave each rendered dot within about 0.001 px of its exact area centroid).
// Plate: refined 0.0058 px RMS against grey 0.0101 (ratio 0.57); tracker 0.0066 against 0.0109
// (0.61). Less their outline bias, the refined centres are as close to the projected dot centres
// (the grey ones are 0.033 px off them on the plate, 0.014 px on the tracker). Bounds: the measured
// RMS plus 15 %, for both, and a ratio of 0.7.
constexpr double kPlateRefinedRmsPx = 0.0067;
constexpr double kTrackerRefinedRmsPx = 0.0076;
constexpr double kRefinedToGreyRatio = 0.7;
// With the grey-level fit: plate 0.0052 px RMS, tracker 0.0057; bounds 5 % over the measured
// figures, which the conic fit's 0.0058 and 0.0066 exceed.
constexpr double kPlateFittedRmsPx = 0.0055;
constexpr double kTrackerFittedRmsPx = 0.0060;
// Under a blur that acts before the pixel integration (FittedCentresUnderALensBlur): plate
// 0.00449 px, tracker 0.00497 (420 dots, so good to about 4 %); bounds 5 % over them.
constexpr double kLensBlurPlateFittedRmsPx = 0.0047, kLensBlurTrackerFittedRmsPx = 0.0052;

// Seeds 2024, 7 and 99, 8 views each: 2808 dots of 5 to 18 px radius (box perimeter 1000 to
// 3500 px), tilted up to 35 degrees.
TEST(DotRefinementAccuracy, PlateDotsBeatTheGreyCentres) {
  Comparison all, fitted;
  for (const std::uint64_t seed : {2024u, 7u, 99u})
    ComparePlateViews(8, seed, seed * 100, synth::RenderSettings(), all, &fitted);
  std::printf(
      "plate: %d dots, grey RMS %.4f max %.4f px, refined RMS %.4f max %.4f px, %d "
      "flagged; corrected against the projected centres RMS %.4f max %.4f px\n",
      all.grey.count, all.grey.Rms(), all.grey.max, all.refined.Rms(), all.refined.max, all.flagged,
      all.corrected.Rms(), all.corrected.max);
  EXPECT_EQ(all.flagged, 0);
  EXPECT_LE(all.refined.Rms(), kPlateRefinedRmsPx);
  EXPECT_LE(all.corrected.Rms(), kPlateRefinedRmsPx);
  EXPECT_LT(all.refined.Rms(), kRefinedToGreyRatio * all.grey.Rms());
  std::printf("plate, grey levels fitted: RMS %.4f max %.4f px, %d flagged\n", fitted.refined.Rms(),
              fitted.refined.max, fitted.flagged);
  EXPECT_EQ(fitted.flagged, 0);
  EXPECT_LE(fitted.refined.Rms(), kPlateFittedRmsPx);
  EXPECT_LE(fitted.corrected.Rms(), kPlateFittedRmsPx);
}

// The 7-dot tracker followed across the image (the tracking test's motion) in 30 frames of each
// of the noise seeds 500 and 900, rendered with `render`: grey and refined centres into `all`,
// those refined with the grey-level fit too into `fitted`.
void CompareTrackerFrames(synth::RenderSettings render, Comparison& all, Comparison& fitted) {
  const synth::Camera camera = synth::StereoRig::Default().left;
  const synth::Target tracker = synth::Target::Tracker();
  for (const std::uint64_t seed : {500u, 900u}) {
    ImageProcessor detector;
    auto& s = *detector.settings;
    s.imageRect = cv::Rect(0, 0, camera.imageSize.width, camera.imageSize.height);
    s.gridColumns = 4;
    s.gridRows = 2;
    s.thresholdState = 2;
    cv::Rect roi = s.imageRect, targetRect = s.imageRect;
    constexpr int kFrames = 30;
    for (int frame = 0; frame < kFrames; ++frame) {
      const double t = frame / static_cast<double>(kFrames - 1);
      const synth::PlacedTarget pose =
          synth::PlaceInView(tracker, camera, {250.0 + 700.0 * t, 300.0 + 450.0 * t},
                             1000.0 - 300.0 * t, 15.0 * t, -10.0 + 20.0 * t, -10.0 + 20.0 * t);
      render.seed = seed + static_cast<std::uint64_t>(frame);
      const synth::Rendering rendering = synth::Render(camera, {pose}, render);
      std::vector<cv::Point2d> centres;
      if (!detector.FindTargets(rendering.image.data, centres, roi, targetRect, {}, false))
        continue;
      ASSERT_EQ(centres.size(), 7u);
      Compare(centres, RefineDots(rendering.image, centres), camera, pose, rendering.truth[0], all);
      Compare(centres, RefineDots(rendering.image, centres, FittingGreyLevels()), camera, pose,
              rendering.truth[0], fitted);
    }
  }
}

TEST(DotRefinementAccuracy, TrackerDotsBeatTheGreyCentres) {
  Comparison all, fitted;
  CompareTrackerFrames(synth::RenderSettings(), all, fitted);
  std::printf(
      "tracker: %d dots, grey RMS %.4f max %.4f px, refined RMS %.4f max %.4f px, %d "
      "flagged; corrected against the projected centres RMS %.4f max %.4f px\n",
      all.grey.count, all.grey.Rms(), all.grey.max, all.refined.Rms(), all.refined.max, all.flagged,
      all.corrected.Rms(), all.corrected.max);
  EXPECT_GE(all.grey.count, 7 * 50);
  EXPECT_EQ(all.flagged, 0);
  EXPECT_LE(all.refined.Rms(), kTrackerRefinedRmsPx);
  EXPECT_LE(all.corrected.Rms(), kTrackerRefinedRmsPx);
  EXPECT_LT(all.refined.Rms(), kRefinedToGreyRatio * all.grey.Rms());
  std::printf("tracker, grey levels fitted: RMS %.4f max %.4f px, %d flagged\n",
              fitted.refined.Rms(), fitted.refined.max, fitted.flagged);
  EXPECT_EQ(fitted.flagged, 0);
  EXPECT_LE(fitted.refined.Rms(), kTrackerFittedRmsPx);
  EXPECT_LE(fitted.corrected.Rms(), kTrackerFittedRmsPx);
}

// The plate's and the tracker's dots of the two tests above rendered with the blur acting before
// the pixels integrate the light, as a lens's does. Blurring the integrated pixels instead gives
// every edge a profile that changes with where it falls between pixel centres, which leaves the
// fitted centres a floor of 0.0028 px on the plate without noise; here it is 0.0014 (16 x 16
// samples per pixel). The grey centres are 0.0078 px (plate) and 0.0080 px (tracker) off, the
// conic fit's 0.0057 and 0.0064.
TEST(DotRefinementAccuracy, FittedCentresUnderALensBlur) {
  synth::RenderSettings render;
  render.blurBeforeIntegration = true;
  Comparison plate, plateFitted, tracker, trackerFitted;
  for (const std::uint64_t seed : {2024u, 7u, 99u})
    ComparePlateViews(8, seed, seed * 100, render, plate, &plateFitted);
  CompareTrackerFrames(render, tracker, trackerFitted);
  for (const auto& [name, conic, fitted] :
       {std::tuple<const char*, const Comparison&, const Comparison&>{"plate", plate, plateFitted},
        {"tracker", tracker, trackerFitted}}) {
    std::printf(
        "%s under a lens blur: %d dots, grey RMS %.4f, refined %.4f, grey levels fitted %.5f "
        "px; corrected against the projected centres %.4f and %.4f px\n",
        name, conic.grey.count, conic.grey.Rms(), conic.refined.Rms(), fitted.refined.Rms(),
        conic.corrected.Rms(), fitted.corrected.Rms());
    EXPECT_EQ(fitted.flagged, 0) << name;
  }
  EXPECT_EQ(plate.grey.count, 2808);
  EXPECT_GE(tracker.grey.count, 7 * 50);
  EXPECT_LE(plateFitted.refined.Rms(), kLensBlurPlateFittedRmsPx);
  EXPECT_LE(plateFitted.corrected.Rms(), kLensBlurPlateFittedRmsPx);
  EXPECT_LE(trackerFitted.refined.Rms(), kLensBlurTrackerFittedRmsPx);
  EXPECT_LE(trackerFitted.corrected.Rms(), kLensBlurTrackerFittedRmsPx);
}

// A plate steeply foreshortened in the right camera (the rig's series, seed 2, view 14): its
// corner dots are 2:1 ellipses of 6 px semi-minor axis, and the ellipse through the rays'
// crossings sits up to 2.8 px off some of them, so that their first band cuts their edge unevenly.
// The refit around the first fit brings the plate's worst dot from 0.042 px to 0.015 px off its
// area centroid (RMS 0.0086 to 0.0060 px; the grey centres' worst 0.030 px); bound 0.02 px, which
// the first fit alone exceeds.
TEST(DotRefinementAccuracy, DotsWhoseFirstBandSatOffTheEdgeAreRefit) {
  constexpr double kWorstRefinedPx = 0.02;
  const synth::StereoRig rig = synth::StereoRig::Default();
  const synth::PlacedTarget pose = synth::CalibrationSeries(rig, 15, 2)[14];
  synth::RenderSettings render;
  render.seed = 3;
  const synth::Rendering frame = synth::Render(rig.right, {pose}, render);
  std::vector<cv::Point2d> centres;
  ASSERT_TRUE(DetectPlate(frame.image, centres));
  const auto worstError = [&](const DotRefinementOptions& options) {
    Comparison all;
    Compare(centres, RefineDots(frame.image, centres, options), rig.right, pose, frame.truth[0],
            all);
    EXPECT_EQ(all.flagged, 0);
    return all.refined.max;
  };
  EXPECT_LE(worstError({}), kWorstRefinedPx);
  DotRefinementOptions firstFitOnly;
  firstFitOnly.refitOffsetPx = std::numeric_limits<double>::infinity();
  EXPECT_GT(worstError(firstFitOnly), kWorstRefinedPx) << "the view no longer needs the refit";
}

namespace {

struct Ellipse {
  cv::Point2d centre;
  double a, b, angleDeg;
};

// Dark ellipses on a bright box: each pixel the share of its 8 x 8 samples inside an ellipse
// mixes the two levels, then an optional Gaussian blur; 16-bit levels for precision (CV_16UC1
// unless `eightBit`).
cv::Mat EllipseImage(cv::Size size, const std::vector<Ellipse>& ellipses, double boxLevel,
                     double dotLevel, double blurSigma, bool eightBit = false) {
  constexpr int kSamples = 8;
  cv::Mat levels(size, CV_64F, cv::Scalar(boxLevel));
  for (const Ellipse& e : ellipses) {
    const double t = e.angleDeg * CV_PI / 180.0, c = std::cos(t), s = std::sin(t);
    const int x0 = std::max(0, static_cast<int>(e.centre.x - e.a - 2));
    const int x1 = std::min(size.width - 1, static_cast<int>(e.centre.x + e.a + 2));
    const int y0 = std::max(0, static_cast<int>(e.centre.y - e.a - 2));
    const int y1 = std::min(size.height - 1, static_cast<int>(e.centre.y + e.a + 2));
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        int inside = 0;
        for (int j = 0; j < kSamples; ++j) {
          for (int i = 0; i < kSamples; ++i) {
            const double dx = x - 0.5 + (i + 0.5) / kSamples - e.centre.x;
            const double dy = y - 0.5 + (j + 0.5) / kSamples - e.centre.y;
            const double u = c * dx + s * dy, v = -s * dx + c * dy;
            if (u * u / (e.a * e.a) + v * v / (e.b * e.b) <= 1.0) ++inside;
          }
        }
        const double share = inside / static_cast<double>(kSamples * kSamples);
        levels.at<double>(y, x) += share * (dotLevel - boxLevel);
      }
    }
  }
  if (blurSigma > 0.0) cv::GaussianBlur(levels, levels, cv::Size(), blurSigma);
  cv::Mat image;
  levels.convertTo(image, eightBit ? CV_8U : CV_16U);
  return image;
}

constexpr double kBox16 = 50000.0, kDot16 = 10000.0;  // 16-bit levels, far from saturation

}  // namespace

// A noise-free ellipse of known shape: the fit gives its centre, axes and angle. Measured: centre
// within 0.0038 and 0.0032 px, axes within 0.070 and 0.105 px (the blur's and the smoothing's
// curvature shift, and the 8 x 8 sampling), angle within 0.016 and 0.26 degrees (the second,
// axis ratio 0.86, is nearly a circle, its angle weakly determined); bounds 1.4 to 3.4 times those.
// With the grey-level fit: centre within 0.0024 and 0.0038 px, axes within 0.047 and 0.093 px
// (the blur's curvature shift and the model's first-order distance to the outline), angle within
// 0.006 and 0.35 degrees, in the same bounds.
struct EllipseCase {
  Ellipse ellipse;
  double centreTolPx, angleTolDeg;
};
TEST(DotRefinementEllipse, ExactEllipseGivesItsCentreAxesAndAngle) {
  constexpr double kAxisTolPx = 0.15;
  for (const auto& [e, centreTolPx, angleTolDeg] :
       {EllipseCase{{{100.37, 80.61}, 14.0, 9.0, 30.0}, 0.008, 0.05},
        EllipseCase{{{60.8, 70.15}, 7.0, 6.0, -65.0}, 0.011, 0.6}}) {
    const cv::Mat image = EllipseImage({200, 160}, {e}, kBox16, kDot16, 0.7);
    const cv::Point2d start = e.centre + cv::Point2d(0.2, -0.15);  // a detector's error and more
    const std::vector<RefinedDot> dots = RefineDots(image, {start});
    ASSERT_EQ(dots.size(), 1u);
    const RefinedDot& dot = dots[0];
    ASSERT_EQ(dot.flags, 0u) << "ellipse at " << e.centre;
    std::printf("ellipse %.1f x %.1f: centre error %.5f px, axes %+.4f %+.4f px, angle %+.4f deg\n",
                e.a, e.b, cv::norm(dot.centre - e.centre), dot.semiMajor - e.a, dot.semiMinor - e.b,
                dot.angleDeg - e.angleDeg);
    EXPECT_LE(cv::norm(dot.centre - e.centre), centreTolPx);
    EXPECT_EQ(dot.centre, dot.ellipseCentre);
    EXPECT_NEAR(dot.semiMajor, e.a, kAxisTolPx);
    EXPECT_NEAR(dot.semiMinor, e.b, kAxisTolPx);
    EXPECT_NEAR(dot.angleDeg, e.angleDeg, angleTolDeg);
    EXPECT_GT(dot.edgePixels, 50);
    EXPECT_GT(dot.quality, 0.0);

    // The grey-level fit after it, within the same bounds; its quality stays the conic fit's.
    const RefinedDot fitted = RefineDots(image, {start}, FittingGreyLevels())[0];
    ASSERT_EQ(fitted.flags, 0u);
    std::printf(
        "  grey levels fitted: centre error %.5f px, axes %+.4f %+.4f px, angle %+.4f deg\n",
        cv::norm(fitted.centre - e.centre), fitted.semiMajor - e.a, fitted.semiMinor - e.b,
        fitted.angleDeg - e.angleDeg);
    EXPECT_LE(cv::norm(fitted.centre - e.centre), centreTolPx);
    EXPECT_NEAR(fitted.semiMajor, e.a, kAxisTolPx);
    EXPECT_NEAR(fitted.semiMinor, e.b, kAxisTolPx);
    EXPECT_NEAR(fitted.angleDeg, e.angleDeg, angleTolDeg);
    EXPECT_EQ(fitted.quality, dot.quality);
  }
}

// The ellipse through points on an exact ellipse (the rays' crossings that place the first band)
// is that ellipse, to rounding; points on a line give none.
TEST(DotRefinementEllipse, EllipseThroughPointsRecoversAnExactEllipse) {
  const cv::Point2d centre(1.3, -0.8);
  const double a = 12.0, b = 9.5, angle = 25.0 * CV_PI / 180.0;
  std::vector<cv::Point2d> points;
  for (int k = 0; k < 9; ++k) {
    const double t = 2.0 * CV_PI * k / 9.0;
    const cv::Point2d axis(a * std::cos(t), b * std::sin(t));
    points.push_back(centre + cv::Point2d(axis.x * std::cos(angle) - axis.y * std::sin(angle),
                                          axis.x * std::sin(angle) + axis.y * std::cos(angle)));
  }
  const n64::detail::FittedEllipse e = n64::detail::EllipseThroughPoints(points.data(), 9, 10.0);
  ASSERT_TRUE(e.valid);
  EXPECT_NEAR(e.centre.x, centre.x, 1e-9);
  EXPECT_NEAR(e.centre.y, centre.y, 1e-9);
  EXPECT_NEAR(e.semiMajor, a, 1e-9);
  EXPECT_NEAR(e.semiMinor, b, 1e-9);
  EXPECT_NEAR(e.angleDeg, 25.0, 1e-7);
  for (const cv::Point2d& p : points) {  // every point on the fitted outline
    const cv::Vec2d q(p.x - e.centre.x, p.y - e.centre.y);
    EXPECT_NEAR((q.t() * e.shape * q)[0], 1.0, 1e-9);
  }

  const std::vector<cv::Point2d> line = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}};
  EXPECT_FALSE(n64::detail::EllipseThroughPoints(line.data(), 6, 3.0).valid);
}

// The band's sums, taken in vector lanes over parallel arrays, are those of adding each pixel's
// tangent line one by one: 300 rows of random gradients around an ellipse, weak ones, inward
// ones and pixels nearer one of two neighbours among them, and strong black pixels past each row's
// end. Only the order of addition and the float lanes differ (sums to 1e-5 relative), so a lane,
// padding or mask error shows at once.
TEST(DotRefinementEllipse, BandSumsAreThoseOfThePixelsOneByOne) {
  // Far from the image origin, where the float pixel coordinates keep no fraction of a centre.
  const n64::detail::BandOutline outline{4040.3, 3035.8, 1.0 / 100.0, 0.002, 1.0 / 64.0, 3.0};
  const std::vector<cv::Point2d> neighbours = {{17.0, 3.0}, {-2.0, -16.0}};
  cv::RNG rng(5);
  n64::detail::EdgeBand band;
  {  // A longer band first, so that the arrays hold stale pixels past the real band's end.
    const std::vector<float> strong(64, 30.0f), grey(64, 100.0f);
    band.Reset(outline);
    for (int y = 3020; y <= 3052; ++y)
      band.AddRow(4008, y, 64, strong.data(), strong.data(), grey.data(), 255.0f);
    band.Sum({0.0, -1.0, {}, 10.0});
  }
  band.Reset(outline);
  std::vector<cv::Vec4f> pixels;  // x, y, gx, gy
  for (int y = 3020; y <= 3052; ++y) {
    const int x0 = rng.uniform(4022, 4030), n = rng.uniform(0, 40);
    // The rows are read in whole vectors: past n, strong gradients on black pixels, which must
    // neither add to the sums nor make the band saturated.
    const std::size_t readable = static_cast<std::size_t>(n) + n64::detail::kBandLanes;
    std::vector<float> gx(readable, 35.0f), gy(readable, 35.0f), grey(readable, 0.0f);
    std::fill(grey.begin(), grey.begin() + n, 100.0f);
    for (int i = 0; i < n; ++i) {
      // Along the outward normal, but a quarter weak and a quarter in a random direction.
      const double qx = x0 + i - outline.cx, qy = y - outline.cy;
      cv::Point2d g(outline.q00 * qx + outline.q01 * qy, outline.q01 * qx + outline.q11 * qy);
      g *= 40.0 / std::max(cv::norm(g), 1e-9);
      const int kind = rng.uniform(0, 4);
      if (kind == 0) g *= 0.01;
      if (kind == 1) g = 40.0 * cv::Point2d(rng.uniform(-1.0, 1.0), rng.uniform(-1.0, 1.0));
      gx[i] = static_cast<float>(g.x + rng.uniform(-5.0, 5.0));
      gy[i] = static_cast<float>(g.y + rng.uniform(-5.0, 5.0));
      pixels.push_back({static_cast<float>(x0 + i), static_cast<float>(y), gx[i], gy[i]});
    }
    band.AddRow(x0, y, n, gx.data(), gy.data(), grey.data(), 255.0f);
  }
  ASSERT_FALSE(band.Saturated());
  n64::detail::BandSelection selection;
  selection.minGradient2 = 100.0;
  selection.minOutwardCos = 0.3;
  selection.neighbours = neighbours;
  selection.scale = 10.0;
  const n64::detail::BandSums sums = band.Sum(selection);

  const cv::Point2d c(outline.cx, outline.cy);
  n64::detail::DualConicAccumulator expected(c, selection.scale);
  EXPECT_EQ(band.Origin(), cv::Point2d(4040.0, 3036.0));
  double used = 0.0, foreign = 0.0, strongest = 0.0;
  std::array<double, 8> sectors{};
  for (const cv::Vec4f& p : pixels) {
    const cv::Point2d q(p[0] - c.x, p[1] - c.y);
    const cv::Point2d normal(outline.q00 * q.x + outline.q01 * q.y,
                             outline.q01 * q.x + outline.q11 * q.y);
    const double rho = std::sqrt(q.dot(normal));
    if (std::abs(cv::norm(q) / rho * (rho - 1.0)) > outline.band) continue;
    const double gx = p[2], gy = p[3], g2 = gx * gx + gy * gy;
    strongest = std::max(strongest, g2);
    if (g2 < selection.minGradient2) continue;
    bool own = gx * normal.x + gy * normal.y >= 0.3 * std::sqrt(g2) * cv::norm(normal);
    for (const cv::Point2d& d : neighbours) own = own && q.dot(d) <= 0.5 * d.dot(d);
    if (!own) {
      foreign += g2;
      continue;
    }
    expected.AddGradientLine(q, gx, gy);
    used += g2;
    const double turn = std::atan2(q.y, q.x) / (CV_PI / 4.0);
    sectors[static_cast<std::size_t>(std::floor(turn < 0.0 ? turn + 8.0 : turn))] += g2;
  }
  ASSERT_GT(expected.count(), 100);
  ASSERT_GT(foreign, 0.1 * used);                   // the masks had work to do
  EXPECT_NEAR(band.Strongest2(), strongest, 1e-3);  // float squares of float gradients
  EXPECT_EQ(sums.count, expected.count());
  // Float lanes: 6e-8 relative per addition, which grows with the additions of a lane.
  constexpr double kFloatSumShare = 1e-5;
  EXPECT_NEAR(sums.used, used, kFloatSumShare * used);
  EXPECT_NEAR(sums.foreign, foreign, kFloatSumShare * used);
  for (std::size_t k = 0; k < sectors.size(); ++k)
    EXPECT_NEAR(sums.sectors[k], sectors[k], kFloatSumShare * used) << "octant " << k;
  n64::detail::DualConicAccumulator fromSums(band.Origin(), selection.scale);
  fromSums.AddSums(sums.conic, sums.count);
  const n64::detail::FittedEllipse a = fromSums.Solve(), b = expected.Solve();
  ASSERT_TRUE(a.valid && b.valid);
  // The float sums move this 12 px dot's centre by 8e-8 px (rendered plates: up to 1.3e-6 px).
  constexpr double kFloatSumsTolPx = 1e-6;
  EXPECT_LE(cv::norm(a.centre - b.centre), kFloatSumsTolPx);
  EXPECT_NEAR(a.semiMajor, b.semiMajor, kFloatSumsTolPx);
  EXPECT_NEAR(a.centreSigma, b.centreSigma, kFloatSumsTolPx);
}

// The same dot as an 8-bit image, as a view into a larger one, and shifted by whole pixels gives
// the same centre (plus the shift): the row step and the pixel type are read right.
TEST(DotRefinementEllipse, ViewsAndPixelTypesGiveTheSameCentre) {
  const Ellipse e{{60.3, 50.7}, 10.0, 8.0, 20.0};
  const cv::Mat image16 = EllipseImage({120, 100}, {e}, kBox16, kDot16, 0.7);
  const RefinedDot whole = RefineDots(image16, {e.centre})[0];
  ASSERT_EQ(whole.flags, 0u);

  const cv::Mat large = EllipseImage(
      {200, 180}, {{e.centre + cv::Point2d(30, 40), 10.0, 8.0, 20.0}}, kBox16, kDot16, 0.7);
  const cv::Mat view = large(cv::Rect(30, 40, 120, 100));
  ASSERT_FALSE(view.isContinuous());
  const RefinedDot inView = RefineDots(view, {e.centre})[0];
  ASSERT_EQ(inView.flags, 0u);
  EXPECT_NEAR(inView.centre.x, whole.centre.x, 1e-9);
  EXPECT_NEAR(inView.centre.y, whole.centre.y, 1e-9);

  // 8-bit quantisation of a 160-level contrast moves the centre by well under 0.01 px.
  const cv::Mat image8 = EllipseImage({120, 100}, {e}, 200.0, 40.0, 0.7, true);
  const RefinedDot eight = RefineDots(image8, {e.centre})[0];
  ASSERT_EQ(eight.flags, 0u);
  EXPECT_LE(cv::norm(eight.centre - whole.centre), 0.01);
}

// Every dot that cannot be refined keeps its input centre and says why.
TEST(DotRefinementFlags, DotCutByTheBorderKeepsItsCentre) {
  // Rims 2 px and 0.5 px inside the left and top borders: the band reaches past them.
  const cv::Mat image = EllipseImage({120, 100},
                                     {{{12.0, 50.0}, 10.0, 10.0, 0.0},
                                      {{60.0, 10.5}, 10.0, 10.0, 0.0},
                                      {{80.0, 60.0}, 10.0, 10.0, 0.0}},
                                     kBox16, kDot16, 0.7);
  const std::vector<cv::Point2d> centres{{12.05, 50.02}, {60.03, 10.55}, {80.02, 60.01}};
  const std::vector<RefinedDot> dots = RefineDots(image, centres);
  ASSERT_EQ(dots.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(dots[i].flags, n64::kDotAtBorder) << i;
    EXPECT_EQ(dots[i].centre, centres[i]) << i;
  }
  EXPECT_EQ(dots[2].flags, 0u);
  EXPECT_LE(cv::norm(dots[2].centre - cv::Point2d(80.0, 60.0)), 0.006);
}

TEST(DotRefinementFlags, SaturatedEdgeIsFlagged) {
  // The box clipped at the type's maximum, and dots clipped at 0.
  const Ellipse e{{50.2, 50.4}, 9.0, 8.0, 10.0};
  for (const auto& [box, dot] : {std::pair{65535.0, 10000.0}, std::pair{50000.0, 0.0}}) {
    const cv::Mat image = EllipseImage({100, 100}, {e}, box, dot, 0.7);
    const RefinedDot refined = RefineDots(image, {e.centre})[0];
    EXPECT_EQ(refined.flags, n64::kDotSaturated) << box << " " << dot;
    EXPECT_EQ(refined.centre, e.centre);
  }
  // 8-bit: a box at 255.
  const cv::Mat image8 = EllipseImage({100, 100}, {e}, 255.0, 40.0, 0.7, true);
  EXPECT_EQ(RefineDots(image8, {e.centre})[0].flags, n64::kDotSaturated);
}

TEST(DotRefinementFlags, TouchingDotsAreFlaggedCrowded) {
  // Radius 10, centres 21 px apart: 1 px of box between the rims, inside each other's band.
  const std::vector<cv::Point2d> centres{{50.0, 50.0}, {71.0, 50.0}, {50.0, 100.0}};
  const cv::Mat image = EllipseImage(
      {140, 140},
      {{centres[0], 10.0, 10.0, 0.0}, {centres[1], 10.0, 10.0, 0.0}, {centres[2], 10.0, 10.0, 0.0}},
      kBox16, kDot16, 0.7);
  const std::vector<RefinedDot> dots = RefineDots(image, centres);
  EXPECT_EQ(dots[0].flags & n64::kDotCrowded, n64::kDotCrowded);
  EXPECT_EQ(dots[1].flags & n64::kDotCrowded, n64::kDotCrowded);
  EXPECT_EQ(dots[0].centre, centres[0]);
  // 50 px away from both: clean.
  EXPECT_EQ(dots[2].flags, 0u);
  // A duplicate centre is crowded too.
  EXPECT_EQ(RefineDots(image, {centres[2], centres[2]})[0].flags, n64::kDotCrowded);
}

TEST(DotRefinementFlags, TinyOrFlatDotsHaveTooFewEdgePixels) {
  const cv::Mat tiny = EllipseImage({60, 60}, {{{30.2, 30.1}, 1.5, 1.5, 0.0}}, kBox16, kDot16, 0.7);
  EXPECT_EQ(RefineDots(tiny, {{30.2, 30.1}})[0].flags, n64::kDotFewEdgePixels);
  const cv::Mat flat(60, 60, CV_8UC1, cv::Scalar(128));
  const RefinedDot none = RefineDots(flat, {{30.0, 30.0}})[0];
  EXPECT_EQ(none.flags, n64::kDotFewEdgePixels);
  EXPECT_TRUE(std::isnan(none.ellipseCentre.x) && std::isnan(none.quality));
}

TEST(DotRefinementFlags, CentreFarFromTheDotIsAPoorFit) {
  // The input centre 1.5 px off (more than maxShiftPx 0.5): the fit finds the dot, but a
  // detector's centre that far off means something else was found.
  const Ellipse e{{50.0, 50.0}, 10.0, 9.0, 0.0};
  const cv::Mat image = EllipseImage({100, 100}, {e}, kBox16, kDot16, 0.7);
  const RefinedDot dot = RefineDots(image, {{51.5, 50.0}})[0];
  EXPECT_EQ(dot.flags, n64::kDotPoorFit);
  EXPECT_EQ(dot.centre, cv::Point2d(51.5, 50.0));
}

TEST(DotRefinementFlags, NonFiniteAndOutsideCentresAreFlagged) {
  const Ellipse e{{50.0, 50.0}, 10.0, 9.0, 0.0};
  const cv::Mat image = EllipseImage({100, 100}, {e}, kBox16, kDot16, 0.7);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<cv::Point2d> centres{{nan, 50.0},   {50.0, inf},   {-3.0, 50.0},
                                         {50.0, 1e300}, {100.0, 50.0}, {50.1, 49.9}};
  const std::vector<RefinedDot> dots = RefineDots(image, centres);
  ASSERT_EQ(dots.size(), centres.size());
  for (std::size_t i = 0; i + 1 < centres.size(); ++i) {
    EXPECT_EQ(dots[i].flags, n64::kDotAtBorder) << i;
    EXPECT_EQ(dots[i].edgePixels, 0) << i;
  }
  EXPECT_TRUE(std::isnan(dots[0].centre.x));  // returned as given
  EXPECT_EQ(dots[2].centre, centres[2]);
  // The bad centres do not disturb the good one (they are not taken as its neighbours).
  EXPECT_EQ(dots[5].flags, 0u);
  EXPECT_LE(cv::norm(dots[5].centre - e.centre), 0.006);
  EXPECT_TRUE(RefineDots(image, {}).empty());
}

TEST(DotRefinementFlags, BadImagesAreRefused) {
  const std::vector<cv::Point2d> centres{{10.0, 10.0}};
  EXPECT_THROW(RefineDots(cv::Mat(), centres), cv::Exception);
  EXPECT_THROW(RefineDots(cv::Mat(50, 50, CV_8UC3, cv::Scalar::all(100)), centres), cv::Exception);
  EXPECT_THROW(RefineDots(cv::Mat(50, 50, CV_32FC1, cv::Scalar(100)), centres), cv::Exception);
  const int sizes[] = {4, 50, 50};
  EXPECT_THROW(RefineDots(cv::Mat(3, sizes, CV_8UC1, cv::Scalar(100)), centres), cv::Exception);
}

// Blur sigma 3 on the plate (the edge four times as wide as the band's design), 3 views of 117
// well-separated dots: refined they are as good as the grey centres, never far worse. Measured:
// grey RMS 0.0329 max 0.0845 px, refined RMS 0.0315 max 0.0712 px (no dot flagged), the largest
// excess of a dot's refined error over its grey one 0.055 px. Bounds: RMS within 5 % of the grey
// one, the max within 0.04 px of the grey max, no dot more than 0.1 px worse.
constexpr double kStrongBlurRmsRatio = 1.05;
constexpr double kStrongBlurMaxExcessPx = 0.04;
constexpr double kStrongBlurDotExcessPx = 0.1;
// The grey-level fit, which takes the blur into its model: RMS 0.0079 max 0.0197 px, 0.24 of the
// grey RMS where the conic fit's is 0.96. Bound: 0.3 of the grey RMS.
constexpr double kStrongBlurFittedRmsRatio = 0.3;
TEST(DotRefinementFlags, StrongBlurIsRefinedWithinALooserBoundOrFlagged) {
  const synth::Camera camera = synth::StereoRig::Default().left;
  Comparison all, fitted;
  double largestExcess = 0.0;
  for (const synth::PlacedTarget& pose : synth::PlateViews(camera, 3, 31, 1800.0, 3500.0)) {
    synth::RenderSettings render;
    render.blurSigma = 3.0;
    render.seed = 31 + static_cast<std::uint64_t>(all.grey.count);
    const synth::Rendering frame = synth::Render(camera, {pose}, render);
    std::vector<cv::Point2d> centres;
    ASSERT_TRUE(DetectPlate(frame.image, centres));
    const std::vector<RefinedDot> dots = RefineDots(frame.image, centres);
    Compare(centres, dots, camera, pose, frame.truth[0], all);
    Compare(centres, RefineDots(frame.image, centres, FittingGreyLevels()), camera, pose,
            frame.truth[0], fitted);
    for (std::size_t i = 0; i < dots.size(); ++i) {
      const cv::Point2d truth = frame.truth[0][NearestDot(frame.truth[0], centres[i])].areaCentroid;
      largestExcess =
          std::max(largestExcess, cv::norm(dots[i].centre - truth) - cv::norm(centres[i] - truth));
    }
  }
  std::printf(
      "blur 3: %d dots, grey RMS %.4f max %.4f, refined RMS %.4f max %.4f px, %d "
      "flagged, largest excess %.4f px\n",
      all.grey.count, all.grey.Rms(), all.grey.max, all.refined.Rms(), all.refined.max, all.flagged,
      largestExcess);
  EXPECT_LE(all.refined.Rms(), kStrongBlurRmsRatio * all.grey.Rms());
  EXPECT_LE(all.refined.max, all.grey.max + kStrongBlurMaxExcessPx);
  EXPECT_LE(largestExcess, kStrongBlurDotExcessPx);
  std::printf("blur 3, grey levels fitted: RMS %.4f max %.4f px, %d flagged\n",
              fitted.refined.Rms(), fitted.refined.max, fitted.flagged);
  EXPECT_LE(fitted.refined.Rms(), kStrongBlurFittedRmsRatio * all.grey.Rms());
}
