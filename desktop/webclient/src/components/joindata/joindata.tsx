// The join node's editor. Its first step holds the operation (inner, left, right, full join or
// difference), whether the joined table's key columns are added and the prefixes of the joined
// columns' names and captions; its keys step lists the key links (a main column and a joined
// column each) and adds one: the joined column is picked from the columns the node offers for
// the main column (its partner, then the unlinked columns of a suiting type). Key links are
// written to the node at once; a refused link shows the node's message and adds nothing.
import { Button, Callout, HTMLSelect, HTMLTable, NonIdealState, Spinner } from "@blueprintjs/core";
import { useEffect, useState } from "react";

import { IQZJoinDataComponentVendor_GUID } from "../../generated/qz.join";
import { IQZJoinDataEngine_Proxy } from "../../generated/qz.join.rpc";
import { doneStep } from "../../wizards/steps";
import type { WizardScope, WizardStep, WizardVendor } from "../../wizards/wizard";
import { message, settingsObject, useAsync } from "../shared";
import { columnCell } from "../uniondata/table_links";
import { type JoinLinks, candidateNames, readJoinLinks } from "./join_links";
import { joinedSettingsStep } from "./joined_settings";

export const JoinDataVendorGuid = IQZJoinDataComponentVendor_GUID;

export const JoinTexts = {
  join: "Join",
  keys: "Keys",
  main: "Main table column",
  joined: "Joined table column",
  link: "Link",
  remove: "Remove",
  pick: "(pick a column)",
  none: "No key columns: a full join gives every pair of rows, an inner join none",
  nothing: "Nothing reaches the inputs: link them and run their sources",
  noNode: "The node is not a join node",
} as const;

// The join's own settings, before the prefixes it shares with the union.
export const JoinFields = [
  { name: "JoinType" },
  { name: "IncludeJoinedKeyFields" },
] as const;

async function engine(scope: WizardScope): Promise<IQZJoinDataEngine_Proxy> {
  const found = await settingsObject(scope, IQZJoinDataEngine_Proxy);
  if (!found) throw new Error(JoinTexts.noNode);
  return found;
}

function KeysView({ scope }: { scope: WizardScope }) {
  const [round, setRound] = useState(0);
  const read = useAsync(async () => readJoinLinks(await engine(scope)), [scope, round]);
  const [main, setMain] = useState("");
  const [joined, setJoined] = useState("");
  const [offered, setOffered] = useState<string[]>([]);
  const [error, setError] = useState<string | null>(null);
  const links: JoinLinks | null | undefined = read.value;
  useEffect(() => {
    let alive = true;
    const column = links?.main.find((c) => c.name === main);
    if (!links || !column) {
      setOffered([]);
      return;
    }
    void candidateNames(links, column).then((names) => {
      if (!alive) return;
      setOffered(names);
      setJoined(names[0] ?? "");
    });
    return () => {
      alive = false;
    };
  }, [links, main]);
  if (read.loading) return <Spinner size={24} />;
  if (read.error !== undefined) return <Callout intent="danger">{read.error}</Callout>;
  if (!links) return <Callout intent="danger">{JoinTexts.noNode}</Callout>;
  if (links.main.length === 0 && links.joined.length === 0) return <NonIdealState icon="th-disconnect" description={JoinTexts.nothing} />;
  const apply = async (act: () => Promise<unknown>) => {
    setError(null);
    try {
      await act();
    } catch (e) {
      setError(message(e));
    }
    setRound((n) => n + 1);
  };
  const link = () =>
    apply(async () => {
      const m = links.main.find((c) => c.name === main);
      const j = links.joined.find((c) => c.name === joined);
      if (m && j) await links.pairs.Link2(m.column, j.column);
    });
  // A stored column the input no longer has is marked as the union's links mark it.
  const captionOf = (list: typeof links.main, name: string) => columnCell(list, name).text;
  return (
    <div className="join-keys">
      {links.rows.length === 0 ? (
        <p className="join-none">{JoinTexts.none}</p>
      ) : (
        <HTMLTable compact bordered className="join-links">
          <thead>
            <tr>
              <th>{JoinTexts.main}</th>
              <th>{JoinTexts.joined}</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {links.rows.map((row, i) => (
              <tr key={`${i}:${row.main}:${row.joined}`} data-link={i}>
                <td>{captionOf(links.main, row.main)}</td>
                <td>{captionOf(links.joined, row.joined)}</td>
                <td>
                  <Button small minimal icon="trash" aria-label={`${JoinTexts.remove} ${i + 1}`} onClick={() => void apply(() => links.pairs.Delete(i))} />
                </td>
              </tr>
            ))}
          </tbody>
        </HTMLTable>
      )}
      <div className="join-add">
        <HTMLSelect aria-label={JoinTexts.main} value={main} onChange={(e) => setMain(e.currentTarget.value)}>
          <option value="">{JoinTexts.pick}</option>
          {links.main.map((c) => (
            <option key={c.name} value={c.name}>
              {c.caption}
            </option>
          ))}
        </HTMLSelect>
        <HTMLSelect aria-label={JoinTexts.joined} value={joined} onChange={(e) => setJoined(e.currentTarget.value)}>
          {offered.map((name) => (
            <option key={name} value={name}>
              {captionOf(links.joined, name)}
            </option>
          ))}
        </HTMLSelect>
        <Button icon="link" text={JoinTexts.link} disabled={!main || !joined} onClick={() => void link()} />
      </div>
      {error !== null && (
        <Callout intent="danger" className="join-error">
          {error}
        </Callout>
      )}
    </div>
  );
}

function keysStep(): WizardStep {
  return { id: "join-keys", title: JoinTexts.keys, render: (scope) => <KeysView scope={scope} /> };
}

export const JoinDataWizard: WizardVendor = {
  activateInputs: true,
  steps: () => [joinedSettingsStep({ id: "join-settings", title: JoinTexts.join, leading: JoinFields }), keysStep(), doneStep()],
};
