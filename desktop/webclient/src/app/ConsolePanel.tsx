// The console panel (a tool panel of the workbench, docked below the documents): the messages
// of the runs (the console store of its context), newest last, each with its kind, time, node
// and text; the kinds shown are chosen with the toggles (errors, warnings, hints, the lines
// the runs' programs wrote), and Clear
// empties the list. The workbench brings the panel forward when messages arrive.
import { Button, ButtonGroup, Classes, HTMLTable, Intent } from "@blueprintjs/core";
import { ConsoleIcon, ErrorIcon, LightbulbIcon, TrashIcon, WarningSignIcon } from "@blueprintjs/icons";
import { useContext, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";

import {
  type ConsoleKind,
  ConsoleContext,
  ConsoleKinds,
  countByKind,
  filterConsole,
  formatConsoleTime,
} from "./console";

export const ConsoleTexts = {
  title: "Console",
  kinds: { error: "Errors", warning: "Warnings", hint: "Hints", output: "Program output" } as Record<ConsoleKind, string>,
  kind: { error: "Error", warning: "Warning", hint: "Hint", output: "Program output" } as Record<ConsoleKind, string>,
  clear: "Clear",
  empty: "No messages",
  columns: { time: "Time", node: "Node", message: "Message" },
} as const;

const KindIcons: Record<ConsoleKind, React.JSX.Element> = {
  error: <ErrorIcon className={Classes.intentClass(Intent.DANGER)} />,
  warning: <WarningSignIcon className={Classes.intentClass(Intent.WARNING)} />,
  hint: <LightbulbIcon className={Classes.intentClass(Intent.PRIMARY)} />,
  output: <ConsoleIcon />,
};

export function ConsolePanel() {
  const store = useContext(ConsoleContext);
  const messages = useSyncExternalStore(store.subscribe, () => store.messages);
  const [shown, setShown] = useState<ReadonlySet<ConsoleKind>>(new Set(ConsoleKinds));
  const counts = useMemo(() => countByKind(messages), [messages]);
  const lines = useMemo(() => filterConsole(messages, shown), [messages, shown]);
  // The newest line in view.
  const end = useRef<HTMLDivElement>(null);
  // (Chromium's scrollIntoView answers a promise: the effect must not hand it on as its cleanup.)
  useEffect(() => {
    end.current?.scrollIntoView({ block: "nearest" });
  }, [lines.length]);
  const toggle = (kind: ConsoleKind) =>
    setShown((s) => {
      const next = new Set(s);
      if (next.has(kind)) next.delete(kind);
      else next.add(kind);
      return next;
    });
  return (
    <div className="console-panel" aria-label={ConsoleTexts.title}>
      <div className="console-bar">
        <ButtonGroup variant="minimal" size="small">
          {ConsoleKinds.map((k) => (
            <Button
              key={k}
              className={`console-filter console-filter-${k}`}
              icon={KindIcons[k]}
              active={shown.has(k)}
              aria-pressed={shown.has(k)}
              text={`${ConsoleTexts.kinds[k]} ${counts[k]}`}
              onClick={() => toggle(k)}
            />
          ))}
          <Button icon={<TrashIcon />} text={ConsoleTexts.clear} disabled={messages.length === 0} onClick={() => store.clear()} />
        </ButtonGroup>
      </div>
      <div className="console-lines" role="log" aria-label={ConsoleTexts.title}>
        {lines.length === 0 ? (
          <div className="console-empty">{ConsoleTexts.empty}</div>
        ) : (
          <HTMLTable compact striped className="console-table">
            <thead>
              <tr>
                <th aria-label="Kind" />
                <th>{ConsoleTexts.columns.time}</th>
                <th>{ConsoleTexts.columns.node}</th>
                <th>{ConsoleTexts.columns.message}</th>
              </tr>
            </thead>
            <tbody>
              {lines.map((m) => (
                <tr key={m.id} className={`console-line console-${m.kind}`}>
                  <td className="console-kind" title={ConsoleTexts.kind[m.kind]}>
                    {KindIcons[m.kind]}
                  </td>
                  <td className="console-time" title={m.time.toLocaleString()}>
                    {formatConsoleTime(m.time)}
                  </td>
                  <td className="console-node">{m.node}</td>
                  <td className="console-text">{m.text}</td>
                </tr>
              ))}
            </tbody>
          </HTMLTable>
        )}
        <div ref={end} />
      </div>
    </div>
  );
}
