// The prompt for a database's credentials: the first login the server waits for, with the
// database's tag as the title, its path, a user name when the kind has one, and the password.
// OK answers Login, Cancel (or closing) LoginIgnore.
import { Button, Dialog, DialogBody, DialogFooter, FormGroup, InputGroup } from "@blueprintjs/core";
import { useEffect, useState } from "react";

import { type DatabaseLogins, DatabaseLoginTexts } from "./database_login";
import { useStore } from "./store";

export function DatabaseLoginDialog({ logins }: { logins: DatabaseLogins }) {
  const pending = useStore(logins.pending);
  const entry = pending[0] ?? null;
  const [userName, setUserName] = useState("");
  const [password, setPassword] = useState("");
  useEffect(() => {
    setUserName(entry?.userName ?? "");
    setPassword("");
  }, [entry]);
  if (!entry) return null;
  const answer = (credentials: { userName: string; password: string } | null) =>
    void logins.answer(entry, credentials).catch((e: unknown) => console.error(e));
  return (
    <Dialog isOpen onClose={() => answer(null)} title={DatabaseLoginTexts.title(entry.tag)} icon="database" className="database-login">
      <form
        onSubmit={(e) => {
          e.preventDefault();
          answer({ userName, password });
        }}
      >
        <DialogBody>
          <FormGroup label={DatabaseLoginTexts.path}>
            <InputGroup className="database-login-path" value={entry.path} readOnly />
          </FormGroup>
          {entry.hasUserName && (
            <FormGroup label={DatabaseLoginTexts.userName} labelFor="database-login-user">
              <InputGroup id="database-login-user" value={userName} autoComplete="off" onChange={(e) => setUserName(e.target.value)} />
            </FormGroup>
          )}
          <FormGroup label={DatabaseLoginTexts.password} labelFor="database-login-password">
            <InputGroup
              id="database-login-password"
              type="password"
              autoFocus
              autoComplete="off"
              value={password}
              onChange={(e) => setPassword(e.target.value)}
            />
          </FormGroup>
        </DialogBody>
        <DialogFooter
          actions={
            <>
              <Button text={DatabaseLoginTexts.cancel} onClick={() => answer(null)} />
              <Button type="submit" intent="primary" text={DatabaseLoginTexts.ok} />
            </>
          }
        />
      </form>
    </Dialog>
  );
}
