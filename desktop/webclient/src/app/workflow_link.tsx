import { BaseEdge, type EdgeProps, getBezierPath } from "@xyflow/react";
import { memo } from "react";

// A link of the workflow's canvas: the canvas's curve between its ports, its ends placed to a
// quarter of the canvas's pixel. Once it has drawn the nodes it was given measured (their sizes
// and ports' boxes, WorkflowCanvas's measured) the canvas reads their ports' boxes again, at the
// view's zoom, and finds them hundredths of a pixel from where they were given: every link's
// path changed, and Chromium drew them all again. Rounded, a link whose ends stayed where they
// were keeps its path and is not drawn again.
export function linkEnd(v: number): number {
  return Math.round(v * 4) / 4;
}
// Drawn again only when an end moved (to the quarter pixel) or its look changed.
export const WorkflowLink = memo(
  function WorkflowLink({ sourceX, sourceY, targetX, targetY, sourcePosition, targetPosition, style, markerStart, markerEnd, interactionWidth }: EdgeProps) {
    const [path] = getBezierPath({
      sourceX: linkEnd(sourceX),
      sourceY: linkEnd(sourceY),
      sourcePosition,
      targetX: linkEnd(targetX),
      targetY: linkEnd(targetY),
      targetPosition,
    });
    return <BaseEdge path={path} style={style} markerStart={markerStart} markerEnd={markerEnd} interactionWidth={interactionWidth} />;
  },
  (a, b) =>
    linkEnd(a.sourceX) === linkEnd(b.sourceX) &&
    linkEnd(a.sourceY) === linkEnd(b.sourceY) &&
    linkEnd(a.targetX) === linkEnd(b.targetX) &&
    linkEnd(a.targetY) === linkEnd(b.targetY) &&
    a.sourcePosition === b.sourcePosition &&
    a.targetPosition === b.targetPosition &&
    a.style === b.style &&
    a.markerStart === b.markerStart &&
    a.markerEnd === b.markerEnd &&
    a.interactionWidth === b.interactionWidth,
);

