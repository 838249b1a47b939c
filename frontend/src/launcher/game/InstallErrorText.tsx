import { useId, useState } from "react";
import { installErrorKind, installErrorSentence } from "../logic/installError";

// An install failure in words a player understands, with the message itself
// behind "Details" (selectable, to copy into a report). A message of no
// known kind is shown as it is unless `always` asks for the sentence.
export function InstallErrorText({
  message,
  folder,
  remainingKB = 0,
  always = true,
}: {
  message: string;
  folder: string;
  remainingKB?: number;
  always?: boolean;
}) {
  const [open, setOpen] = useState(false);
  const detailsId = useId();
  if (!message) return null;
  if (!always && installErrorKind(message) === "other") {
    return (
      <p className="error-line" role="alert">
        {message}
      </p>
    );
  }
  return (
    <div className="install-error">
      <p className="error-line" role="alert">
        {installErrorSentence({ message, folder, remainingKB })}
      </p>
      <button
        type="button"
        className="text-button small"
        aria-expanded={open}
        aria-controls={detailsId}
        onClick={() => setOpen((o) => !o)}
      >
        Details
      </button>
      {open && (
        <pre id={detailsId} className="error-details" data-orv-nodrag aria-label="Error details">
          {message}
        </pre>
      )}
    </div>
  );
}
