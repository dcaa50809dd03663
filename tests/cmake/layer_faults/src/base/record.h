/*
 * Defines an empty type, so including it brings only a name.
 */
#pragma once
struct Record {};
