// The program execution node's editor: the command line, its time-out and whether the program
// is ended when it runs out; below them the input variables, each inserted into the command
// line as "%NAME%" with a click. Above them the package's trust: a package that is not trusted
// says so and offers the trust prompt (the user's word, recorded by the server). The editor
// never runs the command, not even to try it.
import { Alert, Button, Callout, Spinner } from "@blueprintjs/core";
import { useEffect, useRef, useState } from "react";

import type { OutputVariable } from "../../app/workflow_model";
import { PropertyGrid } from "../../propinspector/PropertyGrid";
import { readProperties } from "../../propinspector/properties";
import { doneStep } from "../../wizards/steps";
import type { WizardScope, WizardStep, WizardVendor } from "../../wizards/wizard";
import { serverSession } from "../services";
import { useAsync } from "../shared";
import { type PackageTrust, type TrustState, TrustTexts, packageTrust } from "./trust";
import { type CommandSelection, insertReference, variableReference } from "./variables";

// The program execution kind's vendor GUID (IQZExecCmdComponentVendor).
export const ExecCmdVendorGuid = "{586919F6-1CB0-4092-B8C1-387ADD6538A4}";

export const ExecCmdTexts = {
  command: "Command",
  variables: "Input variables",
  noVariables: "No variables reach the node's input: link it and run its source",
  insert: (reference: string) => `Insert ${reference} into the command line`,
} as const;

// The setting the variables are inserted into.
const CommandLine = "CmdLine";

// The settings in their order, with the captions of the settings' metadata.
export const ExecCmdFields = [{ name: "CmdLine" }, { name: "Timeout" }, { name: "TerminateByTimeout" }] as const;

function message(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export function TrustNotice({ trust }: { trust: PackageTrust }) {
  const [state, setState] = useState<TrustState | null>(null);
  const [packageName, setPackageName] = useState("");
  const [asking, setAsking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [serial, setSerial] = useState(0);
  useEffect(() => {
    let alive = true;
    trust.name().then(
      (n) => alive && setPackageName(n),
      () => undefined,
    );
    trust.state().then(
      (s) => alive && setState(s),
      (e: unknown) => alive && (setState("unknown"), setError(message(e))),
    );
    return () => {
      alive = false;
    };
  }, [trust, serial]);
  if (state === null) return <Spinner size={16} />;
  return (
    <div className="execcmd-trust">
      {state === "trusted" && (
        <Callout intent="success" compact icon="shield">
          {TrustTexts.trusted}
        </Callout>
      )}
      {state === "not-trusted" && (
        <Callout intent="warning" compact icon="warning-sign" className="execcmd-not-trusted">
          <p>{TrustTexts.notTrusted}</p>
          <Button intent="warning" icon="shield" text={TrustTexts.trust} onClick={() => setAsking(true)} />
        </Callout>
      )}
      {state === "unknown" && (
        <Callout compact icon="help">
          {TrustTexts.unknown}
        </Callout>
      )}
      {error && <div className="inspector-error">{error}</div>}
      <Alert
        isOpen={asking}
        className="execcmd-trust-prompt"
        intent="warning"
        icon="shield"
        confirmButtonText={TrustTexts.confirm}
        cancelButtonText={TrustTexts.cancel}
        canEscapeKeyCancel
        onCancel={() => setAsking(false)}
        onConfirm={() => {
          setAsking(false);
          setError(null);
          trust.trust().then(
            () => setSerial((n) => n + 1),
            (e: unknown) => setError(message(e)),
          );
        }}
      >
        {TrustTexts.prompt(packageName)}
      </Alert>
    </div>
  );
}

// The variables that reach the node's inputs (their sources run as the editor opened).
async function inputVariables(scope: WizardScope): Promise<OutputVariable[]> {
  const found: OutputVariable[] = [];
  for (const port of scope.access.inputs) for (const v of (await scope.access.inputVariables(port).catch(() => null)) ?? []) if (!found.some((f) => f.name === v.name)) found.push(v);
  return found;
}

// The command line's field: the row of its setting.
function commandField(grid: HTMLElement | null): HTMLInputElement | null {
  return grid?.querySelector<HTMLInputElement>(`tr:has(> th[title="${CommandLine}"]) input`) ?? null;
}

function commandStep(): WizardStep {
  function Command({ scope }: { scope: WizardScope }) {
    const [trust] = useState(() => packageTrust(serverSession(), (guid) => scope.access.find(guid)));
    const variables = useAsync(() => inputVariables(scope), [scope]);
    const grid = useRef<HTMLDivElement>(null);
    // Where the command line's caret was when its field was last used.
    const selection = useRef<CommandSelection | null>(null);
    const [error, setError] = useState<string | null>(null);
    const note = (e: React.SyntheticEvent) => {
      const field = commandField(grid.current);
      if (field && e.target === field && field.selectionStart !== null) selection.current = { start: field.selectionStart, end: field.selectionEnd ?? field.selectionStart };
    };
    // The field's text is taken as it is left (the click that inserts leaves it), so the kept
    // value is the text as typed.
    const insert = async (name: string) => {
      const info = await scope.settings.editor.get_InterfaceInfo();
      const p = info ? (await readProperties(info, scope.enums)).find((q) => q.name === CommandLine) : undefined;
      if (!p) return;
      const kept = scope.settings.kept?.(p);
      const current = kept ? kept.value : await scope.settings.read(p);
      const next = insertReference(typeof current === "string" ? current : "", name, selection.current);
      await scope.settings.write(p, next.text);
      selection.current = { start: next.caret, end: next.caret };
      requestAnimationFrame(() => {
        const field = commandField(grid.current);
        if (field && field.value === next.text) {
          field.focus();
          field.setSelectionRange(next.caret, next.caret);
        }
      });
    };
    return (
      <>
        <TrustNotice trust={trust} />
        <div ref={grid} onSelect={note} onKeyUp={note} onMouseUp={note} onBlur={note}>
          <PropertyGrid source={scope.settings} enums={scope.enums} fields={ExecCmdFields} />
        </div>
        <section className="execcmd-variables" aria-label={ExecCmdTexts.variables}>
          <h6 className="bp6-heading">{ExecCmdTexts.variables}</h6>
          {variables.loading ? (
            <Spinner size={16} />
          ) : variables.error !== undefined ? (
            <div className="inspector-error">{variables.error}</div>
          ) : (variables.value ?? []).length === 0 ? (
            <p className="execcmd-no-variables">{ExecCmdTexts.noVariables}</p>
          ) : (
            <div className="execcmd-variable-list">
              {variables.value!.map((v) => (
                <Button
                  key={v.name}
                  size="small"
                  variant="outlined"
                  icon="variable"
                  text={variableReference(v.name)}
                  title={ExecCmdTexts.insert(variableReference(v.name))}
                  aria-label={ExecCmdTexts.insert(variableReference(v.name))}
                  onClick={() => {
                    setError(null);
                    insert(v.name).catch((e: unknown) => setError(message(e)));
                  }}
                />
              ))}
            </div>
          )}
          {error && <div className="inspector-error">{error}</div>}
        </section>
      </>
    );
  }
  return { id: "command", title: ExecCmdTexts.command, render: (scope) => <Command scope={scope} /> };
}

export const ExecCmdWizard: WizardVendor = {
  // The variables offered are those the inputs' sources give.
  activateInputs: true,
  steps: () => [commandStep(), doneStep()],
};
