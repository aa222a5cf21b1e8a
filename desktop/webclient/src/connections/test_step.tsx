// A connection editor's Test step: the button that tests the connection with the settings as
// the editor holds them (the connection kind's run writes them first), and what it answered:
// that the test succeeded, or the server's text of its failure.
import { Button, Callout, Pre, Spinner } from "@blueprintjs/core";
import { type ReactNode, useState } from "react";

import { connectionAs, message } from "../components/shared";
import { IQZConnectionConfigurator_Proxy } from "../generated/qz.model.rpc";
import type { WizardScope, WizardStep } from "../wizards/wizard";

export const ConnectionTestTexts = {
  test: "Test",
  testButton: "Test connection",
  succeeded: "The connection test succeeded",
} as const;

export interface ConnectionTest<R = void> {
  // The class of the step's panel; its outcome's are "<class>-result" and "<class>-error".
  readonly className: string;
  // Writes the editor's changes and tests; raises the failure; answers what the test found.
  run(scope: WizardScope): Promise<R>;
  // Shows what the last test found or its error, where a kind has more to show than whether
  // the test succeeded; without it, the success text or the server's text of the failure.
  outcome?(result: R | undefined, error: string | undefined): ReactNode;
}

// Writes the editor's changes restorably (Cancel puts back what they replaced), then tests the
// edited connection; a refused change stops it with the server's texts, as it would test
// settings the editor no longer shows. notConnection: the text when the node is none.
export async function testEditedConnection(scope: WizardScope, notConnection: string): Promise<void> {
  if (!(await scope.session.applyRestorably())) throw new Error(scope.session.refusalTexts().join("\n"));
  const connection = await connectionAs(scope, IQZConnectionConfigurator_Proxy);
  if (!connection) throw new Error(notConnection);
  await connection.TestConnection();
}

function TestPanel<R>({ scope, test }: { scope: WizardScope; test: ConnectionTest<R> }) {
  const [state, setState] = useState<{ running: boolean; done?: boolean; result?: R; error?: string }>({ running: false });
  const run = () => {
    setState({ running: true });
    test.run(scope).then(
      (result) => setState({ running: false, done: true, result }),
      (e: unknown) => setState({ running: false, error: message(e) }),
    );
  };
  return (
    <div className={test.className}>
      <Button icon="database" text={ConnectionTestTexts.testButton} onClick={run} disabled={state.running} />
      {state.running && <Spinner size={20} />}
      {test.outcome ? (
        test.outcome(state.result, state.error)
      ) : (
        <>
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
        </>
      )}
    </div>
  );
}

export function connectionTestStep<R>(test: ConnectionTest<R>): WizardStep {
  return { id: "test", title: ConnectionTestTexts.test, render: (scope) => <TestPanel<R> scope={scope} test={test} /> };
}
