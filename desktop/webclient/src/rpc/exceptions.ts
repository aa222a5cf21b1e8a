// The exception the protocol runtime raises. Remote exception classes (rebuilt from exception
// messages, with their class ids) derive from it.
export class EQZException extends Error {
  // The class that raised the error, when one did (the message buffer names itself).
  readonly sender: string | undefined;

  constructor(message: string, sender?: string) {
    super(message);
    this.name = new.target.name;
    this.sender = sender;
  }
}
