// The text a page shows for a failed call.

const SHELL_PREFIX = "Error calling method: ";

// The desktop shell's prefix, when present, is removed; a failure without a
// message is shown as its plain text.
export function failureText(err: unknown): string {
  let message: string;
  if (err instanceof Error) message = err.message || String(err);
  else if (typeof err === "string") message = err;
  else message = String(err);
  return message.startsWith(SHELL_PREFIX) ? message.slice(SHELL_PREFIX.length) : message;
}
