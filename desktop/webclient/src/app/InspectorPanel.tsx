// The property inspector of the selected node: the property grid (src/propinspector) over the
// node's settings, each change written at once as one configuration of the node; a value the
// server refuses shows the server's text under its row.
import { useMemo, useRef } from "react";

import type { IQZEnumTypeInfoService_Proxy, IQZInterfaceEditor_Proxy } from "../generated/qz.core.rpc";
import { PropertyGrid } from "../propinspector/PropertyGrid";
import { type ChildEditor, type Configure, ImmediateSource, type PropertyBindings } from "../propinspector/source";

export function InspectorPanel({
  editor,
  configure = (change) => change(),
  childEditor = null,
  bindings = null,
  onChanged,
  enums,
}: {
  editor: IQZInterfaceEditor_Proxy;
  configure?: Configure;
  // The editors of the groups (the objects the settings hold).
  childEditor?: ChildEditor | null;
  // The bindings of the settings to variables (none: the settings are not bound).
  bindings?: PropertyBindings | null;
  // A value was taken.
  onChanged?(): void;
  enums: IQZEnumTypeInfoService_Proxy | null;
}) {
  // One source per editor: the callers' functions may be new on every drawing.
  const calls = useRef({ configure, childEditor });
  calls.current = { configure, childEditor };
  const source = useMemo(
    () =>
      new ImmediateSource(
        editor,
        (change) => calls.current.configure(change),
        (path) => calls.current.childEditor?.(path) ?? Promise.resolve(null),
        [],
        bindings,
      ),
    [editor],
  );
  return (
    <aside className="inspector">
      <PropertyGrid source={source} enums={enums} onChanged={onChanged} />
    </aside>
  );
}
