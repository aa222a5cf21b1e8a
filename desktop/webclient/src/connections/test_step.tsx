// A connection editor's Test step: the button that tests the connection with the settings as
// the editor holds them (the connection kind's run writes them first), and what it answered:
// that the test succeeded, or the server's text of its failure.
import { Button, Callout, Pre, Spinner } from "@blueprintjs/core";
import { useState } from "react";

import { message } from "../components/shared";
import type { WizardScope, WizardStep } from "../wizards/wizard";

export const ConnectionTestTexts = {
  test: "Test",
  testButton: "Test connection",
  succeeded: "The connection test succeeded",
} as const;

export interface ConnectionTest {
  // The class of the step's panel; its outcome's are "<class>-result" and "<class>-error".
  readonly className: string;
  // Writes the editor's changes and tests; raises the failure.
  run(scope: WizardScope): Promise<void>;
}

function TestPanel({ scope, test }: { scope: WizardScope; test: ConnectionTest }) {
  const [state, setState] = useState<{ running: boolean; done?: boolean; error?: string }>({ running: false });
  const run = () => {
    setState({ running: true });
    test.run(scope).then(
      () => setState({ running: false, done: true }),
      (e: unknown) => setState({ running: false, error: message(e) }),
    );
  };
  return (
    <div className={test.className}>
      <Button icon="database" text={ConnectionTestTexts.testButton} onClick={run} disabled={state.running} />
      {state.running && <Spinner size={20} />}
      {state.error !== undefined && (
        <Callout intent="danger" className={`${test.className}-error`}>
          <Pre className="connection-test-text">{state.error}</Pre>
        </Callout>
      )}
      {state.done && (
        <Callout intent="success" className={`${test.className}-result`}>
          {ConnectionTestTexts.succeeded}
        </Callout>
      )}
    </div>
  );
}

export function connectionTestStep(test: ConnectionTest): WizardStep {
  return { id: "test", title: ConnectionTestTexts.test, render: (scope) => <TestPanel scope={scope} test={test} /> };
}
