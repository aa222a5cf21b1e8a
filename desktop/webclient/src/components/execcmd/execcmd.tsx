// The program execution node's editor: the command line, its time-out and whether the program
// is ended when it runs out. Above them the package's trust: a package that is not trusted
// says so and offers the trust prompt (the user's word, recorded by the server). The editor
// never runs the command, not even to try it.
import { Alert, Button, Callout, Spinner } from "@blueprintjs/core";
import { useEffect, useState } from "react";

import { PropertyGrid } from "../../propinspector/PropertyGrid";
import { doneStep } from "../../wizards/steps";
import type { WizardScope, WizardStep, WizardVendor } from "../../wizards/wizard";
import { serverSession } from "../services";
import { type PackageTrust, type TrustState, TrustTexts, packageTrust } from "./trust";

// The program execution kind's vendor GUID (IQZExecCmdComponentVendor).
export const ExecCmdVendorGuid = "{586919F6-1CB0-4092-B8C1-387ADD6538A4}";

export const ExecCmdTexts = {
  command: "Command",
} as const;

export const ExecCmdFields = [
  { name: "CmdLine", caption: "Command line" },
  { name: "Timeout", caption: "Time-out" },
  { name: "TerminateByTimeout", caption: "End the program at the time-out" },
] as const;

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

function commandStep(): WizardStep {
  function Command({ scope }: { scope: WizardScope }) {
    const [trust] = useState(() => packageTrust(serverSession(), (guid) => scope.access.find(guid)));
    return (
      <>
        <TrustNotice trust={trust} />
        <PropertyGrid source={scope.settings} enums={scope.enums} fields={ExecCmdFields} />
      </>
    );
  }
  return { id: "command", title: ExecCmdTexts.command, render: (scope) => <Command scope={scope} /> };
}

export const ExecCmdWizard: WizardVendor = {
  steps: () => [commandStep(), doneStep()],
};
