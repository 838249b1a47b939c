import { useEffect, useRef, useState } from "react";
import { ChevronDownIcon } from "./icons";

export interface DropdownItem {
  value: string;
  label: string;
}

// A button that opens a menu of choices: arrow keys move, Escape closes,
// the focus returns to the button after a choice.
export function Dropdown({
  text,
  menuLabel,
  items,
  chosen,
  onChoose,
}: {
  text: string;
  menuLabel: string;
  items: readonly DropdownItem[];
  chosen: string;
  onChoose: (value: string) => void;
}) {
  const [open, setOpen] = useState(false);
  const menu = useRef<HTMLUListElement>(null);
  const button = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (open) menu.current?.querySelector<HTMLButtonElement>('[aria-checked="true"], button')?.focus();
  }, [open]);

  const close = () => {
    setOpen(false);
    button.current?.focus();
  };
  const moveFocus = (delta: number) => {
    const buttons = [...(menu.current?.querySelectorAll<HTMLButtonElement>("button") ?? [])];
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    buttons[(at + delta + buttons.length) % buttons.length]?.focus();
  };

  return (
    <div
      className="dropdown"
      data-orv-nodrag
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setOpen(false);
      }}
    >
      <button
        ref={button}
        type="button"
        className="dropdown-button"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        {text} <ChevronDownIcon />
      </button>
      {open && (
        <ul
          ref={menu}
          className="dropdown-menu"
          role="menu"
          aria-label={menuLabel}
          onKeyDown={(e) => {
            if (e.key === "Escape") close();
            else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
              e.preventDefault();
              moveFocus(e.key === "ArrowDown" ? 1 : -1);
            }
          }}
        >
          {items.map((item) => (
            <li key={item.value}>
              <button
                type="button"
                role="menuitemradio"
                aria-checked={item.value === chosen}
                onClick={() => {
                  close();
                  onChoose(item.value);
                }}
              >
                {item.label}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
