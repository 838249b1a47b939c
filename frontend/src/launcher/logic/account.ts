// The account settings form: its checks and what a save sends.

import type { UpdateUserProps, User } from "../../generated/bindings";

export interface AccountForm {
  displayName: string;
  discordId: string;
  primaryEmail: string;
  currentPassword: string;
  newPassword: string;
  confirmPassword: string;
}

// The signed-in user's values the form starts from.
export type LoadedAccount = Pick<User, "displayName" | "discordId" | "primaryEmail">;

export const DISPLAY_NAME_MIN = 3;
export const DISPLAY_NAME_MAX = 32;
export const PASSWORD_MIN = 8;
export const PASSWORD_MAX = 254;

function displayNameMessage(f: AccountForm): string {
  const n = [...f.displayName].length;
  if (n > 0 && n < DISPLAY_NAME_MIN) return `Display name must be at least ${DISPLAY_NAME_MIN} characters long`;
  if (n > DISPLAY_NAME_MAX) return `Display name must be at most ${DISPLAY_NAME_MAX} characters long`;
  return "";
}

function passwordMessage(f: AccountForm): string {
  if (f.newPassword) {
    if (!f.currentPassword) return "Current password is required";
    const n = [...f.newPassword].length;
    if (n < PASSWORD_MIN) return `Password must be at least ${PASSWORD_MIN} characters long`;
    if (n > PASSWORD_MAX) return `Password must be at most ${PASSWORD_MAX} characters long`;
  }
  if (f.confirmPassword && f.confirmPassword !== f.newPassword) return "Passwords do not match";
  return "";
}

// The one message to show: the password group's wins when both fail.
export function accountCheck(f: AccountForm): string {
  return passwordMessage(f) || displayNameMessage(f);
}

// The Discord id as the field shows it: "0" means none.
export function discordField(id: string | undefined): string {
  return !id || id === "0" ? "" : id;
}

// Discord ids are 17 to 20 digits: more than a number field keeps exactly,
// so the field is text and keeps only the digits typed or pasted.
export function discordInput(text: string): string {
  return text.replace(/\D+/g, "").slice(0, 20);
}

// The form after the loaded values changed under it (a reload of the
// session): fields the player has not edited follow the new values, edited
// ones stay as typed. Passwords are never loaded, so they always stay.
export function rebaseForm(before: LoadedAccount, after: LoadedAccount, f: AccountForm): AccountForm {
  const follow = (shown: string, was: string, now: string) => (shown === was ? now : shown);
  return {
    ...f,
    displayName: follow(f.displayName, before.displayName, after.displayName),
    discordId: follow(f.discordId, discordField(before.discordId), discordField(after.discordId)),
    primaryEmail: follow(f.primaryEmail, before.primaryEmail, after.primaryEmail),
  };
}

// Only what differs from the loaded values, and passwords when entered.
export function accountChanges(loaded: LoadedAccount, f: AccountForm): UpdateUserProps {
  const out: UpdateUserProps = {};
  if (f.displayName !== loaded.displayName) out.displayName = f.displayName;
  if (f.currentPassword) out.oldPassword = f.currentPassword;
  if (f.newPassword) out.newPassword = f.newPassword;
  if (f.primaryEmail !== loaded.primaryEmail) out.primaryEmail = f.primaryEmail;
  if (f.discordId !== discordField(loaded.discordId)) out.discordId = f.discordId === "" ? "0" : f.discordId;
  return out;
}

export function hasChanges(c: UpdateUserProps): boolean {
  return Object.keys(c).length > 0;
}
