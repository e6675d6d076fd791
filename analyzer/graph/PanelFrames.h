#pragma once
// The control panels' frames and menu-button backgrounds: rounded outlines
// whose top edge opens where a title and a control stand in it, and a
// three-part image spread over a button's width. Rectangles with negative
// sizes extend left or up.

#include <memory>

#include "analyzer/framework/DrawingContext.h"
#include "analyzer/framework/Path.h"
#include "analyzer/framework/PngImage.h"
#include "analyzer/framework/View.h"

// The outline on pixel centres, clockwise from just right of the opening to
// just left of it; empty when the opening does not fit between the corners.
std::unique_ptr<Grandel::Path> MakeRoundedRectPath(const Rect& outline, const Rect& gap, float radius);
// Two openings in the top edge: one over each item, each with a pixel of
// margin (first left of second).
std::unique_ptr<Grandel::Path> MakeGroupFramePath(const Rect& outline, const Rect& first, const Rect& second,
                                                  float radius);
// The group frame in grey with corners of radius 6.
void DrawGroupFrame(Grandel::DrawingContext& context, const Rect& outline, const Rect& first, const Rect& second);
// The image is an 82 × 21 strip: a 5-column left cap, a 60-column middle
// tile and a 15-column right cap.
void DrawMenuButtonBackground(Grandel::DrawingContext& context, Grandel::View& button, Grandel::PngImage& image);
